// Functions on the text of a stream or channel link.

export type Platform = "twitch" | "youtube" | "kick" | "tiktok" | "none";

function parse(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

const stripWww = (host: string) => (host.startsWith("www.") ? host.slice(4) : host);
const within = (host: string, domain: string) => host === domain || host.endsWith("." + domain);

export function platformOf(text: string): Platform {
  const url = parse(text);
  if (!url) return "none";
  const host = stripWww(url.hostname.toLowerCase());
  if (within(host, "twitch.tv")) return "twitch";
  if (within(host, "youtube.com") || host === "youtu.be") return "youtube";
  if (host === "kick.com") return "kick";
  if (within(host, "tiktok.com")) return "tiktok";
  return "none";
}

const LABELS: Record<Platform, string> = {
  twitch: "Twitch",
  youtube: "YouTube",
  kick: "Kick",
  tiktok: "TikTok",
  none: "Link",
};

export function platformLabel(text: string): string {
  if (text === "test:") return "Prueba";
  return LABELS[platformOf(text)];
}

export function shortLink(text: string): string {
  if (text === "test:") return "Señal de prueba";
  const url = parse(text);
  if (!url) return text;
  const joined = stripWww(url.hostname) + url.pathname;
  return joined.endsWith("/") ? joined.slice(0, -1) : joined;
}

/** The comparison key of a channel link: two links are one channel when their keys are equal. */
export function channelKey(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/^https?:\/\/(www\.|m\.)?/, "")
    .replace(/\/+$/, "");
}

export const sameChannel = (a: string, b: string) => channelKey(a) === channelKey(b);

export function channelName(text: string): string {
  const url = parse(text);
  if (!url) return text;
  const segments = url.pathname.split("/").filter((s) => s !== "");
  const pick = segments.find((s) => s.startsWith("@")) ?? segments[0];
  if (pick === undefined) return url.hostname;
  try {
    return decodeURIComponent(pick);
  } catch {
    return pick;
  }
}

export function durationLabel(secs: number): string {
  const whole = Math.max(0, Math.floor(secs));
  if (whole < 60) return `${whole} s`;
  const m = Math.floor(whole / 60);
  const s = whole % 60;
  return `${m}:${String(s).padStart(2, "0")}`;
}

/** A pasted text that should start a recording at once, or null to paste it normally. */
export function pastedLink(pasted: string): string | null {
  const text = pasted.trim();
  if (/^https?:\/\/\S+$/i.test(text)) return text;
  if (text === "" || /\s/.test(text)) return null;
  const link = "https://" + text;
  return platformOf(link) === "none" ? null : link;
}

/** A typed channel link with a scheme in front when it had none. */
export function withScheme(text: string): string {
  const t = text.trim();
  return /^https?:\/\//i.test(t) ? t : "https://" + t;
}

export function shortcutLabel(shortcut: string, userAgent = navigator.userAgent): string {
  const mac = userAgent.includes("Mac");
  const names: Record<string, string> = mac
    ? { Control: "⌃", Alt: "⌥", Shift: "⇧" }
    : { Control: "Ctrl", Alt: "Alt", Shift: "Shift" };
  const parts = shortcut.split("+").map((p) => {
    const bare = p.startsWith("Key") ? p.slice(3) : p;
    return names[bare] ?? bare;
  });
  return parts.join(mac ? "" : "+");
}

/** The key under which a channel's camera box is stored. */
export function camBoxKey(text: string): string {
  const url = parse(text);
  if (!url) return text;
  return (stripWww(url.hostname) + url.pathname).toLowerCase().replace(/\/+$/, "");
}

/** The last component of a path, split at "/" or "\". */
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}
