// A tools folder whose yt-dlp stands in for the real one: a live test picture
// on standard output for any link it is asked to record ("-o -"), a version
// for the start-up call, nothing otherwise. No network is reached. Give the
// folder to the app as KESTRAVO_TOOLS_DIR; remove it when done.
import { chmod, mkdtemp, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";

const FAKE_YTDLP = `#!/bin/sh
case " $* " in
  *" --version "*) echo 2025.01.01; exit 0 ;;
  *" -o - "*) exec ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i testsrc2=size=640x360:rate=30 \\
      -f lavfi -i sine=frequency=660 -c:v mpeg2video -q:v 4 -g 60 -c:a aac -f mpegts - ;;
esac
exit 1
`;

export async function fakeYtdlpTools() {
  const tools = await mkdtemp(path.join(os.tmpdir(), "kv-e2e-tools-"));
  await writeFile(path.join(tools, "yt-dlp"), FAKE_YTDLP);
  await chmod(path.join(tools, "yt-dlp"), 0o755);
  return tools;
}
