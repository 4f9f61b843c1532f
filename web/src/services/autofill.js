// Which of a form's text fields the user's details fit, and with what value.

export const DETAIL_KEYS = [
  'honorific',
  'givenName',
  'middleName',
  'familyName',
  'dateOfBirth',
  'email',
  'phone',
  'mobile',
  'address1',
  'address2',
  'city',
  'state',
  'postcode',
  'country',
  'organisation',
  'jobTitle',
]
export const DATE_FORMATS = ['DD/MM/YYYY', 'MM/DD/YYYY', 'YYYY-MM-DD']
export const DETAILS_KEY = 'Brevane_my_details'

export function defaultDateFormat(language = '') {
  const tag = language.toLowerCase()
  if (/^(en-us|en-ph|fil)/.test(tag)) return 'MM/DD/YYYY'
  if (/^(ja|zh|ko|sv|lt|hu)/.test(tag)) return 'YYYY-MM-DD'
  return 'DD/MM/YYYY'
}

export const detailsEmpty = (d) => DETAIL_KEYS.every((k) => !String(d?.[k] ?? '').trim())

export function words(text) {
  return String(text ?? '')
    .replace(/([a-z])([A-Z])/g, '$1 $2')
    .replace(/([A-Za-z])(\d)/g, '$1 $2')
    .toLowerCase()
    .replace(/['’]s\b/g, '')
    .split(/[^a-z0-9]+/)
    .filter(Boolean)
    .map((w) => (w.length > 3 && w.endsWith('s') && !w.endsWith('ss') ? w.slice(0, -1) : w))
}

const SOMEONE_ELSE = new Set(
  (
    'partner spouse husband wife child children dependant dependent son daughter doctor gp witness referee parent mother father guardian ' +
    'nominee agent representative emergency kin beneficiary carer caree landlord payee joint interpreter executor trustee deceased previou former maiden other signature sign office official staff'
  ).split(' '),
)
const FILLER = new Set(['text', 'field', 'textfield', 'fill', 'box', 'undefined', 'untitled'])

const alt = (list) => list.split(';').map((a) => a.trim().split('+'))
const RULES = [
  ['dateOfBirth', alt('date+birth;dob;birth+date;birthdate;born'), ['place', 'country', 'town', 'city']],
  ['email', alt('email;e+mail'), []],
  ['mobile', alt('mobile;cell;cellphone'), []],
  ['phone', alt('phone;telephone;tel;contact+number;daytime+number'), ['fax']],
  ['postcode', alt('postcode;post+code;postal+code;zip;zipcode'), []],
  ['address2', alt('address+2;address+line+2;addr+2'), []],
  ['city', alt('city;town;suburb;locality'), ['birth']],
  ['state', alt('state;province;region;county'), ['marital', 'birth']],
  ['country', alt('country'), ['birth', 'citizenship', 'origin']],
  ['address1', alt('address;street;addr;address+1;address+line+1'), ['email', 'web', 'ip']],
  ['givenName', alt('first+name;given+name;forename;fname;firstname;givenname'), []],
  ['middleName', alt('middle+name;middlename;middle+initial'), []],
  ['familyName', alt('last+name;family+name;surname;lname;lastname;familyname'), []],
  ['organisation', alt('company;organisation;organization;employer;business+name'), ['number', 'abn', 'acn', 'address']],
  ['jobTitle', alt('occupation;job+title;position'), ['number']],
  ['honorific', alt('title;salutation'), [], true],
  [
    'fullName',
    alt('full+name;name'),
    (
      'company organisation organization business file user bank account employer street product course school scheme plan fund ' +
      'trading institution branch card'
    ).split(' '),
  ],
]

export function classify(description) {
  const list = words(description)
  if (!list.length || list.some((w) => SOMEONE_ELSE.has(w))) return null
  if (list.every((w) => /^\d+$/.test(w) || FILLER.has(w))) return null
  const present = new Set(list)
  for (const [key, alternatives, not, exact] of RULES) {
    if (not.some((w) => present.has(w))) continue
    if (alternatives.some((a) => a.every((w) => present.has(w)) && (!exact || a.length === list.length))) return key
  }
  return null
}

function dateFor(stored, field, details) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(stored)
  if (!m) return stored
  const hints = [field.tooltip, field.label, field.name].filter(Boolean).join(' ').toUpperCase().replace(/\s+/g, '')
  let format = details.dateFormat || 'DD/MM/YYYY'
  if (/YYYY[-/.]?MM[-/.]?DD/.test(hints)) format = 'YYYY-MM-DD'
  else if (/MM[-/.]?DD[-/.]?YY/.test(hints)) format = 'MM/DD/YYYY'
  else if (/DD[-/.]?MM[-/.]?YY/.test(hints)) format = 'DD/MM/YYYY'
  const [, y, mo, d] = m
  const text = format === 'YYYY-MM-DD' ? `${y}-${mo}-${d}` : format === 'MM/DD/YYYY' ? `${mo}/${d}/${y}` : `${d}/${mo}/${y}`
  return field.maxLength > 0 && text.length > field.maxLength ? text.replace(/\D/g, '') : text
}

export function valueFor(key, field, details) {
  if (key === 'fullName')
    return ['givenName', 'middleName', 'familyName']
      .map((k) => String(details[k] ?? '').trim())
      .filter(Boolean)
      .join(' ')
  const v = String(details[key] ?? '').trim()
  if (!v) return ''
  if (key === 'dateOfBirth') return dateFor(v, field, details)
  if ((key === 'phone' || key === 'mobile') && field.maxLength > 0 && v.length > field.maxLength) return v.replace(/[^\d+]/g, '')
  return v
}

/** Proposals for the fillable text fields, in their order. */
export function proposals(fields, details, pageIndexes = null) {
  const seen = new Set()
  const out = []
  for (const field of fields) {
    if (seen.has(field.name)) continue
    seen.add(field.name)
    if (words(field.tooltip).some((w) => SOMEONE_ELSE.has(w))) continue
    let key = null
    let describedAs = ''
    for (const d of [field.tooltip, field.name, field.label]) {
      if (!d || !d.trim()) continue
      key = classify(d)
      if (key) {
        describedAs = d.trim()
        break
      }
    }
    if (!key) continue
    const value = valueFor(key, field, details)
    if (!value) continue
    if (pageIndexes && !pageIndexes.has(field.pageIndex)) continue
    const tooLong = field.maxLength > 0 && value.length > field.maxLength
    out.push({ field, key, value, describedAs, tooLong, suggested: !String(field.value ?? '').trim() && !tooLong })
  }
  return out
}
