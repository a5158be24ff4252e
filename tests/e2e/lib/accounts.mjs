// Connected accounts for tests that open the publishing dialogs: the app
// keeps each account (its name and refresh token) in secrets.json, sealed
// the way desktop/secrets/sealing.h says, under a key made from this
// machine's id. Nothing here reaches a service: with every service address
// switched off, only commands that stay on this computer work.
import { createCipheriv, createHash, randomBytes } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";

import { dataDir } from "./app.mjs";

const KEY_LABEL = "KESTRAVO secrets key";

async function machineId() {
  for (const file of ["/etc/machine-id", "/var/lib/dbus/machine-id"]) {
    const line = (await readFile(file, "utf8").catch(() => "")).split("\n")[0].trimEnd();
    if (line) return line;
  }
  throw new Error("this machine has no machine id: the app cannot keep secrets here");
}

// nonce | ciphertext | tag, as standard Base64 with padding.
function seal(key, value) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv("chacha20-poly1305", key, nonce, { authTagLength: 16 });
  const sealed = Buffer.concat([cipher.update(value, "utf8"), cipher.final()]);
  return Buffer.concat([nonce, sealed, cipher.getAuthTag()]).toString("base64");
}

// Writes secrets.json with a YouTube channel and a TikTok account of the
// user's own profile: `{ youtube: "channel title", tiktok: "account name" }`.
export async function writeAccounts(home, { youtube, tiktok }) {
  const key = createHash("sha256").update(KEY_LABEL).update(await machineId()).digest();
  const secrets = {};
  if (tiktok) secrets.tiktok = seal(key, JSON.stringify({ name: tiktok, refresh_token: "refresh-tiktok" }));
  if (youtube) secrets.youtube = seal(key, JSON.stringify({ channel: youtube, refresh_token: "refresh-youtube" }));
  await mkdir(dataDir(home), { recursive: true });
  await writeFile(path.join(dataDir(home), "secrets.json"), JSON.stringify(secrets), { mode: 0o600 });
}
