import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import * as storage from "../lib/storage";
import type { ClipItem } from "../lib/types";

/** The dialogs of the page, one open at a time; `DialogHost` draws each kind. */
export type Dialog =
  | { kind: "vod" }
  | { kind: "profile" }
  | { kind: "clients" }
  | { kind: "turbo" }
  | { kind: "onboarding" }
  | { kind: "brand" }
  | { kind: "music" }
  | { kind: "montage" }
  | { kind: "trim"; clip: ClipItem }
  | { kind: "vertical"; clip: ClipItem }
  | { kind: "youtube"; clip: ClipItem }
  | { kind: "tiktok"; clip: ClipItem };

interface DialogActions {
  openDialog(d: Dialog): void;
  closeDialog(): void;
  /** Closes the dialog only when it is of this kind. */
  closeKind(kind: Dialog["kind"]): void;
}

// Two contexts: the many views that only open dialogs never re-render when one opens.
const DialogContext = createContext<Dialog | null>(null);
const DialogActionsContext = createContext<DialogActions | null>(null);

export function DialogsProvider({ children }: { children: ReactNode }) {
  // The guide opens at start when it was never finished.
  const [dialog, setDialog] = useState<Dialog | null>(() => (storage.readOnboarded() ? null : { kind: "onboarding" }));
  const actions = useMemo<DialogActions>(
    () => ({
      openDialog: setDialog,
      closeDialog: () => setDialog(null),
      closeKind: (kind) => setDialog((d) => (d?.kind === kind ? null : d)),
    }),
    [],
  );
  return (
    <DialogActionsContext.Provider value={actions}>
      <DialogContext.Provider value={dialog}>{children}</DialogContext.Provider>
    </DialogActionsContext.Provider>
  );
}

/** The dialog that is open, if any. */
export const useOpenDialog = (): Dialog | null => useContext(DialogContext);

export function useDialogs(): DialogActions {
  const d = useContext(DialogActionsContext);
  if (!d) throw new Error("dialogs used outside the page root");
  return d;
}
