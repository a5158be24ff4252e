export interface ToastState {
  text: string;
  error: boolean;
}

/** The one toast line, in a polite status region that is always present. */
export function Toast({ toast }: { toast: ToastState | null }) {
  return (
    <div className="kv-toast-region" role="status" aria-live="polite" data-testid="toast-region">
      {toast && (
        <div className={toast.error ? "kv-toast kv-toast-error" : "kv-toast"} data-testid="toast">
          {toast.text}
        </div>
      )}
    </div>
  );
}
