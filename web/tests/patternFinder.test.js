import { describe, expect, test } from 'vitest'
import { findMatches, ibanValid, luhnValid, resolveOverlaps } from '../src/services/patternFinder.js'

const found = (text, options) => findMatches(text, options).map((m) => [m.kind, m.text])
const all = { kinds: ['email', 'phone', 'ssn', 'card', 'iban'] }

describe('pattern finder', () => {
  test.each([
    ['mail ada.l@example.co.uk today', [['email', 'ada.l@example.co.uk']]],
    ['no mail@host here', []],
    ['ssn 123-45-6789.', [['ssn', '123-45-6789']]],
    ['ssn 123 45 6789', [['ssn', '123 45 6789']]],
    ['call (555) 123-4567 now', [['phone', '(555) 123-4567']]],
    ['call +1 555.123.4567', [['phone', '+1 555.123.4567']]],
    ['call +44 20 7946 0958', [['phone', '+44 20 7946 0958']]],
    // Too few digits, and too many.
    ['dial +1 2 3', []],
    ['dial +123 4567 8901 2345 6789', []],
    ['card 4111 1111 1111 1111 ok', [['card', '4111 1111 1111 1111']]],
    ['card 4111-1111-1111-1112 fails Luhn', []],
    ['card 5500005555555559', [['card', '5500005555555559']]],
    ['iban DE89 3704 0044 0532 0130 00 paid', [['iban', 'DE89 3704 0044 0532 0130 00']]],
    ['iban GB82WEST12345698765432', [['iban', 'GB82WEST12345698765432']]],
    ['iban DE89 3704 0044 0532 0130 02 bad check', []],
  ])('%s', (text, want) => {
    expect(found(text, all)).toEqual(want)
  })

  test('social security numbers starting 000, 666 or 9xx, or with a zero group, are not reported', () => {
    expect(found('000-12-3456; 666-12-3456; 912-34-5678; 123-00-4567; 123-45-0000', { kinds: ['ssn'] })).toEqual([])
  })

  test.each([
    [
      'a two-word term across a line break and double spaces',
      'New\nYork and new  york',
      { terms: ['new york'] },
      [
        ['term', 'New\nYork'],
        ['term', 'new  york'],
      ],
    ],
    ['an address holding a term is reported once, as the address', 'write to ada@acme.com', { kinds: ['email'], terms: ['acme'] }, [['email', 'ada@acme.com']]],
    [
      'whole words skip cat inside other words',
      'concatenate cat5 cat. (cat) Cat',
      { terms: ['cat'], wholeWords: true },
      [
        ['term', 'cat'],
        ['term', 'cat'],
        ['term', 'Cat'],
      ],
    ],
    [
      'without whole words every cat counts',
      'concatenate cat5',
      { terms: ['cat'] },
      [
        ['term', 'cat'],
        ['term', 'cat'],
      ],
    ],
    [
      'case folds across accents',
      'ÉCOLE école',
      { terms: ['école'] },
      [
        ['term', 'ÉCOLE'],
        ['term', 'école'],
      ],
    ],
    ['match case keeps them apart', 'ÉCOLE école', { terms: ['école'], matchCase: true }, [['term', 'école']]],
    [
      'pattern characters are literal',
      'a+b (a+b) a.b',
      { terms: ['(a+b)', 'a.b'] },
      [
        ['term', '(a+b)'],
        ['term', 'a.b'],
      ],
    ],
    ['blank terms and no kinds find nothing', 'anything', { terms: ['  ', ''] }, []],
    ['patterns stay case-sensitive', 'iban de89 3704 0044 0532 0130 00', { kinds: ['iban'] }, []],
  ])('%s', (_, text, options, want) => {
    expect(found(text, options)).toEqual(want)
  })

  test('overlaps keep the longer match, the earlier on a tie, in order of start', () => {
    const m = (start, end) => ({ kind: 'term', text: '', start, end })
    expect(resolveOverlaps([m(5, 8), m(0, 3), m(2, 5), m(4, 10), m(12, 14)])).toEqual([m(0, 3), m(4, 10), m(12, 14)])
  })

  test.each([
    ['4111111111111111', true],
    ['4111111111111112', false],
    ['79927398713', true],
  ])('Luhn %s: %s', (digits, ok) => expect(luhnValid(digits)).toBe(ok))

  test.each([
    ['FR14 2004 1010 0505 0001 3M02 606', true],
    ['FR14 2004 1010 0505 0001 3M02 607', false],
    ['DE8937040044', false],
  ])('IBAN %s: %s', (text, ok) => expect(ibanValid(text)).toBe(ok))
})
