// Appearances of the form fields a save changed, drawn with a font the form's
// resources (/DR) hold, so other readers find the font the field's /DA names.
// The field keeps its own /DA font when /DR has it as a standard font; other
// text gets a standard font of the same typeface (or DejaVu Sans for text
// outside the standard set) added to /DR under a name of its own.
import {
  PDFArray,
  PDFDict,
  PDFDropdown,
  PDFFont,
  PDFHexString,
  PDFName,
  PDFOptionList,
  PDFRef,
  PDFString,
  PDFTextField,
  StandardFontEmbedder,
  StandardFonts,
  defaultOptionListAppearanceProvider,
} from 'pdf-lib'
import { fieldFont, inStandardSet } from './fonts.js'

const N = (s) => PDFName.of(s)
const lookup = (ctx, v) => (v instanceof PDFRef ? ctx.lookup(v) : v)
const text = (v) => (v instanceof PDFString || v instanceof PDFHexString ? v.decodeText() : undefined)

// The usual short names readers give the standard fonts in /DR.
const SHORT = {
  Helvetica: 'Helv',
  'Helvetica-Bold': 'HeBo',
  'Helvetica-Oblique': 'HeOb',
  'Helvetica-BoldOblique': 'HeBO',
  'Times-Roman': 'TiRo',
  'Times-Bold': 'TiBo',
  'Times-Italic': 'TiIt',
  'Times-BoldItalic': 'TiBI',
  Courier: 'Cour',
  'Courier-Bold': 'CoBo',
  'Courier-Oblique': 'CoOb',
  'Courier-BoldOblique': 'CoBO',
}
const FAMILY = {
  sans: ['Helvetica', 'Helvetica-Bold', 'Helvetica-Oblique', 'Helvetica-BoldOblique'],
  serif: ['Times-Roman', 'Times-Bold', 'Times-Italic', 'Times-BoldItalic'],
  mono: ['Courier', 'Courier-Bold', 'Courier-Oblique', 'Courier-BoldOblique'],
}
const BY_SHORT = Object.fromEntries(Object.entries(SHORT).map(([name, short]) => [short.toLowerCase(), name]))

/** The font tag, size and the rest of a default-appearance string. */
function parseDA(da) {
  const m = /\/([^\s/[\]()<>{}%]+)\s+([-+]?(?:\d+\.?\d*|\.\d+))\s+Tf/.exec(da ?? '')
  return m ? { tag: m[1], size: Number(m[2]) } : null
}

/** The standard font of the same typeface as a font name ("TimesNewRoman,Bold", "TiBo", "CourierNewPSMT"). */
function standardFontLike(name) {
  const raw = String(name ?? '').replace(/^[A-Z]{6}\+/, '')
  const short = BY_SHORT[raw.toLowerCase()]
  if (short) return short
  if (Object.values(FAMILY).flat().includes(raw)) return raw
  const n = raw.toLowerCase()
  const family = /cour|mono|consol|typewriter/.test(n)
    ? 'mono'
    : /sans|helv|arial/.test(n)
      ? 'sans'
      : /times|roman|serif|georgia|garamond|minion|cambria|book|tiro/.test(n)
        ? 'serif'
        : 'sans'
  const bold = /bold|black|heavy|semibold|demi/.test(n)
  const italic = /italic|oblique|slanted/.test(n)
  return FAMILY[family][(bold ? 1 : 0) + (italic ? 2 : 0)]
}

// The standard font a /DR entry is, when text can be written with it as it
// stands (not embedded, simple encoding); else null.
function usableStandard(ctx, font, strings) {
  if (!(font instanceof PDFDict)) return null
  if (font.lookup(N('Subtype')) !== N('Type1') && font.lookup(N('Subtype')) !== N('TrueType')) return null
  const base = font.lookup(N('BaseFont'))
  if (!(base instanceof PDFName)) return null
  const name = base.decodeText()
  if (!Object.values(FAMILY).flat().includes(name)) return null
  const descriptor = lookup(ctx, font.get(N('FontDescriptor')))
  if (descriptor instanceof PDFDict && ['FontFile', 'FontFile2', 'FontFile3'].some((k) => descriptor.has(N(k)))) return null
  let encoding = lookup(ctx, font.get(N('Encoding')))
  // Codes an encoding's /Differences give other glyphs (forms often carry one for PDFDocEncoding).
  const redefined = new Set()
  if (encoding instanceof PDFDict) {
    const differences = encoding.lookup(N('Differences'))
    if (differences instanceof PDFArray) {
      let code = 0
      for (const item of differences.asArray()) {
        if (typeof item.asNumber === 'function') code = item.asNumber()
        else redefined.add(code++)
      }
    }
    encoding = encoding.lookup(N('BaseEncoding'))
  }
  // The built-in encoding agrees with ours on plain ASCII but for the quotes.
  const plain = (s) => /^[\x20-\x26\x28-\x5f\x61-\x7e\n\r]*$/.test(s) && [...s].every((ch) => !redefined.has(ch.charCodeAt(0)))
  if (encoding === N('WinAnsiEncoding') && !redefined.size) return name
  if ((encoding === undefined || encoding === N('StandardEncoding') || encoding === N('WinAnsiEncoding')) && strings.every(plain)) return name
  return null
}

function fontsOfDR(form) {
  const ctx = form.doc.context
  const acro = form.acroForm.dict
  let dr = lookup(ctx, acro.get(N('DR')))
  if (!(dr instanceof PDFDict)) {
    dr = ctx.obj({})
    acro.set(N('DR'), dr)
  }
  let fonts = lookup(ctx, dr.get(N('Font')))
  if (!(fonts instanceof PDFDict)) {
    fonts = ctx.obj({})
    dr.set(N('Font'), fonts)
  }
  return fonts
}

// The entry of /DR as a reference (a direct dictionary is moved into an object of its own).
function entryRef(ctx, fonts, tag) {
  const v = fonts.get(N(tag))
  if (v instanceof PDFRef) return v
  const ref = ctx.register(v)
  fonts.set(N(tag), ref)
  return ref
}

const freeName = (fonts, base) => {
  let name = base
  for (let n = 2; fonts.has(N(name)); n++) name = `${base}_${n}`
  return name
}

// A font object that writes under the /DR name: resources and /DA use `name`.
const named = (font, name, ref = font.ref) => Object.create(font, { name: { value: name }, ref: { value: ref } })

/**
 * The font one field is drawn with.
 * @returns {Promise<{font: PDFFont, tag: string}>}
 */
async function fontFor(form, daTag, strings, cache) {
  const doc = form.doc
  const ctx = doc.context
  const fonts = fontsOfDR(form)
  if (strings.some((s) => !inStandardSet(s))) {
    cache.dejaVu ??= (async () => {
      const font = await fieldFont(doc, strings)
      const tag = freeName(fonts, 'DejaVuSans')
      fonts.set(N(tag), font.ref)
      return { font: named(font, tag), tag }
    })()
    return cache.dejaVu
  }
  const own = daTag ? lookup(ctx, fonts.get(N(daTag))) : undefined
  const standard = daTag && usableStandard(ctx, own, strings)
  if (standard) {
    const ref = entryRef(ctx, fonts, daTag)
    return { font: named(PDFFont.of(ref, doc, StandardFontEmbedder.for(standard)), daTag, ref), tag: daTag }
  }
  // The typeface the field asked for, as a standard font.
  const baseName = own instanceof PDFDict ? own.lookup(N('BaseFont')) : undefined
  const wanted = standardFontLike(baseName instanceof PDFName ? baseName.decodeText() : daTag)
  if (cache[wanted]) return cache[wanted]
  // One already in /DR under its usual name serves.
  const short = SHORT[wanted]
  if (usableStandard(ctx, lookup(ctx, fonts.get(N(short))), strings) === wanted) {
    const ref = entryRef(ctx, fonts, short)
    cache[wanted] = { font: named(PDFFont.of(ref, doc, StandardFontEmbedder.for(wanted)), short, ref), tag: short }
    return cache[wanted]
  }
  const font = await doc.embedFont(wanted in SHORT ? wanted : StandardFonts.Helvetica)
  const tag = freeName(fonts, short)
  fonts.set(N(tag), font.ref)
  cache[wanted] = { font: named(font, tag), tag }
  return cache[wanted]
}

const ownDA = (dict) => text(dict.lookup(N('DA')))

// The appearance string that holds for a widget: its own, its field's (inherited), the form's.
function effectiveDA(form, field, widget) {
  const w = ownDA(widget.dict)
  if (w !== undefined) return w
  const ctx = form.doc.context
  for (let d = field.acroField.dict, seen = 0; d instanceof PDFDict && seen < 32; d = lookup(ctx, d.get(N('Parent'))), seen++) {
    const v = ownDA(d)
    if (v !== undefined) return v
  }
  return ownDA(form.acroForm.dict)
}

const withTag = (da, tag) => da.replace(/\/[^\s/[\]()<>{}%]+(\s+[-+]?(?:\d+\.?\d*|\.\d+)\s+Tf)/, `/${tag}$1`)

// The strings a field shows.
function shownStrings(field) {
  if (field instanceof PDFTextField) return [field.getText() ?? '']
  if (field instanceof PDFDropdown || field instanceof PDFOptionList) return [...field.getOptions(), ...field.getSelected()]
  return []
}

// Display texts of a list box's chosen entries (its /V holds export values).
function chosenDisplays(list) {
  const raw = list.acroField.getOptions()
  const selected = list.getSelected()
  return raw
    .filter((o) => selected.includes((o.value ?? o.display).decodeText()) || selected.includes((o.display ?? o.value).decodeText()))
    .map((o) => (o.display ?? o.value).decodeText())
}

/**
 * Draws the appearances of the given fields with fonts from /DR.
 * The fields' /DA strings stay as they were, but for the font's name when it had to change.
 */
export async function drawFieldAppearances(form, fields) {
  const cache = {}
  for (const field of fields) {
    if (!(field instanceof PDFTextField || field instanceof PDFDropdown || field instanceof PDFOptionList)) continue
    try {
      const widgets = field.acroField.getWidgets()
      if (!widgets.length) continue
      const da = effectiveDA(form, field, widgets[0]) ?? '/Helv 0 Tf 0 g'
      const { font, tag } = await fontFor(form, parseDA(da)?.tag, shownStrings(field), cache)
      const dicts = [field.acroField.dict, ...widgets.map((w) => w.dict)]
      const before = dicts.map((d) => d.get(N('DA')))
      const effective = widgets.map((w) => effectiveDA(form, field, w) ?? da)
      if (field instanceof PDFOptionList) {
        const shown = Object.create(field, { getSelected: { value: () => chosenDisplays(field) } })
        field.updateAppearances(font, (_, widget, f) => defaultOptionListAppearanceProvider(shown, widget, f))
      } else field.updateAppearances(font)
      // Drawing rewrote /DA with the size it worked out: the field's own strings come back.
      dicts.forEach((d, i) => (before[i] === undefined ? d.delete(N('DA')) : d.set(N('DA'), before[i])))
      widgets.forEach((w, i) => {
        const own = ownDA(w.dict)
        if (own !== undefined) {
          if (parseDA(own)?.tag !== tag) w.dict.set(N('DA'), PDFString.of(withTag(own, tag)))
        } else if (parseDA(effective[i])?.tag !== tag || !parseDA(effective[i])) {
          w.dict.set(N('DA'), PDFString.of(parseDA(effective[i]) ? withTag(effective[i], tag) : `/${tag} 0 Tf 0 g`))
        }
      })
    } catch (err) {
      console.error(`Could not draw form field ${field.getName()}:`, err)
    }
  }
}

// Annotation flag bit 2: hidden.
const HIDDEN = 2
const hiddenFlag = (d) => {
  const f = d instanceof PDFDict ? d.lookup(N('F')) : undefined
  return typeof f?.asNumber === 'function' && (f.asNumber() & HIDDEN) !== 0
}
// The field's own dictionary or one of its parents says hidden.
function fieldSaysHidden(ctx, field) {
  for (let d = field.acroField.dict, n = 0; d instanceof PDFDict && n < 32; d = lookup(ctx, d.get(N('Parent'))), n++) if (hiddenFlag(d)) return true
  return false
}

/** Whether a field is hidden: its dictionary says so, or every widget of it does. */
export function isHiddenField(ctx, field) {
  if (fieldSaysHidden(ctx, field)) return true
  const widgets = field.acroField.getWidgets()
  return widgets.length > 0 && widgets.every((w) => hiddenFlag(w.dict))
}

/** Empties the appearance of every hidden widget, so flattening draws nothing for it. */
export function blankHiddenWidgets(form) {
  const ctx = form.doc.context
  for (const field of form.getFields()) {
    const all = fieldSaysHidden(ctx, field)
    for (const widget of field.acroField.getWidgets()) {
      if (!all && !hiddenFlag(widget.dict)) continue
      const { width, height } = widget.getRectangle()
      const empty = ctx.register(ctx.formXObject([], { BBox: [0, 0, width, height] }))
      widget.dict.set(N('AP'), ctx.obj({ N: empty }))
    }
  }
}
