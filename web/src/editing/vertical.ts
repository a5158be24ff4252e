// The 9:16 vertical: its layouts and caption styles, the camera box of the
// stacked layout, and the one-press render that the quick panel and the turbo
// pipeline share.
import { invoke } from "../native";
import { camBoxKey } from "../lib/links";
import * as storage from "../lib/storage";
import type { CamBox } from "../lib/storage";
import type { Brand, ClipItem, VerticalResult } from "../lib/types";

export type Layout = "stacked" | "face" | "blur" | "center";

export const LAYOUTS: { id: Layout; label: string; hint: string }[] = [
  { id: "stacked", label: "Facecam + juego", hint: "Tu cámara arriba y el juego abajo; si no hay cámara, sigue la cara" },
  { id: "face", label: "Seguir cara", hint: "Sigue a quien habla; sin cara, usa desenfoque" },
  { id: "blur", label: "Desenfoque", hint: "Todo el directo, fondo difuminado" },
  { id: "center", label: "Centro", hint: "Recorte al centro, pantalla completa" },
];

export const CAPTION_STYLES: { id: string; label: string; hint: string }[] = [
  { id: "classic", label: "Clásico", hint: "Blanco con borde negro" },
  { id: "yellow", label: "Amarillo", hint: "El de los Shorts virales" },
  { id: "orange", label: "Naranja", hint: "Color KESTRAVO" },
  { id: "box", label: "Caja", hint: "Texto sobre banda oscura" },
  { id: "clean", label: "Limpio", hint: "Sin borde, minúsculas" },
  { id: "center", label: "Centrado", hint: "En medio de la pantalla" },
];

/** Width to height of the camera band of the stacked layout. */
export const CAM_RATIO = 1080 / 700;
/** The frame's aspect until the video's own size is known. */
export const DEFAULT_ASPECT = 16 / 9;
export const MIN_BOX_WIDTH = 0.06;
export const DEFAULT_BOX: CamBox = [0.02, 0.04, 0.26, (0.26 * DEFAULT_ASPECT) / CAM_RATIO];

/**
 * A camera box inside a frame of aspect `aspect` (width / height): at least
 * 6 % of the width, never wider than the frame nor taller than it, its height
 * following its width at the camera band's ratio, and wholly inside.
 */
export function clampBox([x, y, w]: readonly number[], aspect: number): CamBox {
  const width = Math.min(Math.max(w, MIN_BOX_WIDTH), 1, CAM_RATIO / aspect);
  const height = (width * aspect) / CAM_RATIO;
  return [Math.min(Math.max(x, 0), 1 - width), Math.min(Math.max(y, 0), 1 - height), width, height];
}

/** The camera box stored for the channel of a clip's link, if any. */
export function storedBox(url: string): CamBox | null {
  return storage.readCamBoxes()[camBoxKey(url)] ?? null;
}

/** Stores the channel's box, or deletes it (back to the automatic camera). */
export function storeBox(url: string, box: CamBox | null): void {
  const boxes = storage.readCamBoxes();
  const key = camBoxKey(url);
  if (box) boxes[key] = box;
  else delete boxes[key];
  storage.writeCamBoxes(boxes);
}

/** Whether the speech model is there; a failed answer counts as not. */
export async function modelReady(): Promise<boolean> {
  try {
    return await invoke("captions_model_ready");
  } catch {
    return false;
  }
}

/**
 * The vertical of one press: camera on top and game below, captions when the
 * speech model is there, word by word, with the zoom and the stored emojis
 * choice.
 */
export async function quickVertical(clip: ClipItem, brand: Brand): Promise<VerticalResult> {
  const captions = await modelReady();
  return invoke("make_vertical", {
    path: clip.path,
    layout: "stacked",
    captions,
    style: brand.captionStyle,
    animated: true,
    cam: storedBox(clip.url),
    punch: true,
    emojis: storage.readEmojis(),
  });
}

/** Percent of the model's download, or null while its size is unknown. */
export function downloadPercent(downloaded: number, total: number): number | null {
  return total > 0 ? Math.round((downloaded / total) * 100) : null;
}
