// How much of a data text the page lays out. A text of more than SHOWN_CHARACTERS
// characters (Unicode code points; an unpaired surrogate counts as one) shows
// as its first SHOWN_CHARACTERS characters followed by "…". Every other text
// shows whole. Laying out one text of megabytes blocks the page for minutes;
// only what is shown is cut, the data behind it keeps the whole text.
export const SHOWN_CHARACTERS = 2000;

const isHighSurrogate = (unit) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit) => unit >= 0xdc00 && unit <= 0xdfff;

// Looks at no more than the first SHOWN_CHARACTERS characters, however long the text.
export function shownText(text) {
  if (text.length <= SHOWN_CHARACTERS) return text;
  let end = 0;
  for (let count = 0; count < SHOWN_CHARACTERS; count += 1) {
    const pair = isHighSurrogate(text.charCodeAt(end)) && isLowSurrogate(text.charCodeAt(end + 1));
    end += pair ? 2 : 1;
    if (end >= text.length) return text;
  }
  return `${text.slice(0, end)}…`;
}
