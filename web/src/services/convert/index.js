// The built-in converter, loaded the first time a document needs it.
let loading = null
const loadBuiltinConverter = () =>
  (loading ??= import('./builtinConverter.js').catch((err) => {
    loading = null
    throw err
  }))

export const SUPPORTED = new Set(['docx', 'xlsx', 'csv', 'txt', 'md', 'markdown'])

/** What document conversion hands the built-in converter: the extensions it takes and the conversion. */
export const builtinConversion = {
  handles: (ext) => SUPPORTED.has(String(ext).toLowerCase()),
  builtIn: async (bytes, name) => (await loadBuiltinConverter()).convertBuiltinToPdf(bytes, name),
}
