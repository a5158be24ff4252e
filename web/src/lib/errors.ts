/** The one display text of any failure of a command. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return "Error inesperado";
}

/** A sign-in the user cancelled: the connect flows show a neutral toast. */
export const SIGN_IN_CANCELLED = "Inicio de sesión cancelado";
/** A past-broadcast search the user stopped: shown nowhere. */
export const VOD_CANCELLED = "Cancelado";
