// Choosing, reading and writing files for the front end. On Linux every
// dialog is the native portal dialog behind a named command.
import { invoke } from './bridge.js'
import { base64ToUint8Array, toBytes, uint8ArrayToBase64 } from './bytes.js'
import { KEYS, readText, writeText } from './settings.js'

export { base64ToUint8Array, uint8ArrayToBase64 }

function getLastFolder() {
  const folder = readText(KEYS.lastDir)
  return folder ? folder : undefined
}

// The folder of a chosen file; a file at the root (or with no folder) changes nothing.
export function rememberFolderOf(path) {
  if (typeof path !== 'string') return
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  if (cut > 0) writeText(KEYS.lastDir, path.slice(0, cut))
}

function rememberFolder(folder) {
  if (typeof folder === 'string' && folder) writeText(KEYS.lastDir, folder)
}

const folderArgs = () => {
  const currentFolder = getLastFolder()
  return currentFolder === undefined ? {} : { currentFolder }
}

function fileRecord(answer) {
  if (!answer) return null
  rememberFolderOf(answer.path)
  return { path: answer.path, name: answer.name, data: toBytes(answer.data ?? []) }
}

function fileList(answer) {
  const list = Array.isArray(answer) ? answer : []
  if (list.length) rememberFolderOf(list[0].path)
  return list.map((f) => ({ path: f.path, name: f.name, data: toBytes(f.data ?? []) }))
}

const FILE_TYPES = { pdf: 'pdf', image: 'image' }

export async function openPDFFile() {
  return fileRecord(await invoke('open_pdf_dialog', folderArgs()))
}

export async function openMultiplePDFFiles() {
  return fileList(await invoke('open_pdfs_dialog', folderArgs()))
}

/** Several PDFs chosen without reading them: [{path, name}]; the caller reads each when it needs it. */
export async function chooseMultiplePDFPaths() {
  const answer = await invoke('open_pdfs_dialog', { ...folderArgs(), pathsOnly: true })
  const list = Array.isArray(answer) ? answer : []
  if (list.length) rememberFolderOf(list[0].path)
  return list.map((f) => ({ path: f.path, name: f.name }))
}

export async function openFilesForMerge() {
  const list = await invoke('open_files_dialog', folderArgs())
  const files = Array.isArray(list) ? list : []
  if (files.length) rememberFolderOf(files[0].path)
  return files.map((f) => ({
    path: f.path,
    name: f.name,
    data: toBytes(f.data ?? []),
    fileType: FILE_TYPES[f.file_type] ?? 'document',
  }))
}

export async function openImageFile() {
  return fileRecord(await invoke('open_image_dialog', folderArgs()))
}

export async function openMultipleImageFiles() {
  return fileList(await invoke('open_images_dialog', folderArgs()))
}

export async function openCertificateFile() {
  return fileRecord(await invoke('open_certificate_dialog', folderArgs()))
}

export async function chooseFolder(title) {
  const folder = await invoke('choose_folder_dialog', { ...folderArgs(), title: title ?? null })
  if (!folder) return null
  rememberFolder(folder)
  return folder
}

export function baseName(name) {
  const text = String(name ?? '')
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1)
}

export async function savePDFFile(bytes, defaultName) {
  const name = baseName(defaultName) || 'document.pdf'
  const path = await invoke('save_pdf_dialog', { defaultName: name, data: toBytes(bytes), ...folderArgs() })
  if (!path) return null
  rememberFolderOf(path)
  return path
}

export async function saveFileAs(bytes, defaultName, extensions = []) {
  const filterName = extensions.length ? String(extensions[0]).toUpperCase() : 'File'
  const path = await invoke('save_file_dialog', {
    defaultName: baseName(defaultName) || null,
    filterName,
    extensions,
    data: toBytes(bytes),
    ...folderArgs(),
  })
  if (!path) return null
  rememberFolderOf(path)
  return path
}

// expected: the stamp of the file as last seen; the write is refused when another program
// changed it since. Answers the stamp of the written file.
export async function saveToPath(bytes, path, expected = null) {
  try {
    return await invoke('write_pdf_file', { path, data: toBytes(bytes), expected })
  } catch (err) {
    console.error('Error saving file to path:', err)
    throw new Error('Failed to save file: ' + (err?.message ?? err), { cause: err })
  }
}

export async function readFileBytes(path) {
  return toBytes(await invoke('read_file_bytes', { path }))
}

export async function readPdfFile(path) {
  return toBytes(await invoke('read_pdf_file', { path }))
}

export function listPdfsInFolder(path) {
  return invoke('list_pdfs_in_folder', { path })
}

export function checkDocumentConverter() {
  return invoke('check_document_converter')
}

export async function convertDocumentToPdf(bytes, filename) {
  return toBytes(await invoke('convert_document_to_pdf', { data: toBytes(bytes), filename }))
}

/** Stops the office conversions in progress, with every program the suite started. */
export function cancelDocumentConversion() {
  return invoke('cancel_document_conversion')
}

// A path's text keeps each byte of its name that is not UTF-8 as U+10FF00 + the byte, so the
// file is found again; shown, each such byte is a replacement character.
const shownPath = (path) => String(path ?? '').replace(/[\u{10FF00}-\u{10FFFF}]/gu, '\uFFFD')

export function getFileName(path) {
  const text = shownPath(path)
  const name = text.slice(text.lastIndexOf('/') + 1)
  return name || text
}

export function getFileNameWithoutExtension(path) {
  const name = getFileName(path)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

export function compressImage(dataUrl, maxSide = 1200, quality = 0.8) {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => {
      let { width, height } = image
      if (width > maxSide || height > maxSide) {
        if (width >= height) {
          height = Math.round((height * maxSide) / width)
          width = maxSide
        } else {
          width = Math.round((width * maxSide) / height)
          height = maxSide
        }
      }
      const canvas = document.createElement('canvas')
      canvas.width = width
      canvas.height = height
      const ctx = canvas.getContext('2d')
      ctx.drawImage(image, 0, 0, width, height)
      if (String(dataUrl).startsWith('data:image/png') && hasTransparency(ctx, width, height)) {
        resolve(canvas.toDataURL('image/png'))
      } else {
        resolve(canvas.toDataURL('image/jpeg', quality))
      }
    }
    image.onerror = () => reject(new Error('Failed to load image for compression'))
    image.src = dataUrl
  })
}

function hasTransparency(ctx, width, height) {
  const { data } = ctx.getImageData(0, 0, width, height)
  const count = width * height
  const step = Math.max(1, Math.floor(count / 1000))
  for (let p = 0; p < count; p += step) if (data[p * 4 + 3] < 255) return true
  return false
}

export const fileService = {
  openPDFFile,
  openMultiplePDFFiles,
  chooseMultiplePDFPaths,
  openFilesForMerge,
  openImageFile,
  openMultipleImageFiles,
  openCertificateFile,
  chooseFolder,
  savePDFFile,
  saveFileAs,
  saveToPath,
  readFileBytes,
  listPdfsInFolder,
  checkDocumentConverter,
  convertDocumentToPdf,
  cancelDocumentConversion,
  uint8ArrayToBase64,
  base64ToUint8Array,
  getFileName,
  getFileNameWithoutExtension,
  compressImage,
}
