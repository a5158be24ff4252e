// Lengths and cuts of texts as people count them: by characters (code points).

/** At most `max` characters, counted in code points, so no emoji is ever cut in half. */
export function cutChars(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join("");
}

export const charCount = (text: string) => Array.from(text).length;

/** At most `max` UTF-16 code units (the count some services use), never ending in half a character. */
export function cutCodeUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  let out = "";
  for (const ch of text) {
    if (out.length + ch.length > max) break;
    out += ch;
  }
  return out;
}
