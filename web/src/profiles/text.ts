// Small texts the profile screens build from outside values.

/** A name's avatar: its first character (a whole code point, never half an emoji), upper-cased. */
export function avatarOf(name: string): string {
  const first = name.trim().codePointAt(0);
  return first === undefined ? "?" : String.fromCodePoint(first).toUpperCase();
}

/** The last two components of a folder path, joined by "/". */
export function folderLabel(path: string): string {
  return path
    .split(/[/\\]/)
    .filter((part) => part !== "")
    .slice(-2)
    .join("/");
}

// Characters that keep their meaning for the shell inside double quotes.
const LIVE_IN_DOUBLE_QUOTES = /[$`\\"!]/;

/**
 * The command line that registers this executable with another assistant.
 * The path goes between double quotes; a path with a character that the shell
 * would still act on there ($, `, \, " or !) goes between single quotes
 * instead, so pasting the line can never run a part of the path.
 */
export function assistantCommandLine(executable: string): string {
  const quoted = LIVE_IN_DOUBLE_QUOTES.test(executable)
    ? `'${executable.replaceAll("'", `'\\''`)}'`
    : `"${executable}"`;
  return `claude mcp add kestravo -- ${quoted} --mcp-stdio`;
}
