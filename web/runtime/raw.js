// A property value kept as bytes, never parsed into a JavaScript string.
// form: 'json' (a JSON text, as the server sent it), 'binary' (bytes that the
// server wrote in its codec `codec` and alone reads) or 'file' (a file, which
// bindings receive as its data URL of media type `type`).
export class Raw {
  constructor(blob, form, { type, codec } = {}) {
    this.blob = blob;
    this.form = form;
    this.type = type;
    this.codec = codec;
  }
}
