// A property value kept as the bytes the server sent (or the page built), never parsed into a JS string.
export class Raw { constructor(blob, form) { this.blob = blob; this.form = form; } }  // form: 'json' (JSON text) or 'text' (a raw text such as a data URL)
