import { useId, useLayoutEffect, useRef, type FormEvent, type ReactNode } from "react";
import { useLatest } from "./useLatest";

// Every dialog of the page is drawn by this one component: a modal dialog
// labelled by its heading. Focus moves in when it opens and back to what had
// it when it closes; Tab and Shift+Tab stay inside; the page behind is inert
// (live regions excepted, so toasts are still announced); Escape closes it
// unless the dialog says it is working. Dialogs may open over one another
// (the camera box over the vertical dialog, the update dialog over the guide):
// only the one on top hears keys and is reachable.

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "audio[controls]",
  "video[controls]",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

/** The open dialogs, the last one on top. */
const stack: HTMLElement[] = [];
/** Elements this module made inert, so that only they are released again. */
const madeInert = new Set<Element>();

/** Makes everything but the top dialog inert: the siblings of the dialog and of each of its ancestors. */
function refreshInert(): void {
  for (const el of madeInert) el.removeAttribute("inert");
  madeInert.clear();
  const top = stack.at(-1);
  if (!top) return;
  for (let node: Element = top; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node || sibling.hasAttribute("inert") || sibling.hasAttribute("aria-live")) continue;
      if (sibling.tagName === "SCRIPT" || sibling.tagName === "STYLE") continue;
      sibling.setAttribute("inert", "");
      madeInert.add(sibling);
    }
  }
}

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.closest("[hidden],[inert]") === null);
}

export interface ModalProps {
  /** The heading, which also names the dialog. */
  title: ReactNode;
  /** A short line under the heading. */
  hint?: ReactNode;
  onClose(): void;
  /** While true, Escape does nothing: an operation of the dialog is under way. */
  working?: boolean;
  /** With a handler the dialog is a form and Enter in a field submits it. */
  onSubmit?(): void;
  testid?: string;
  className?: string;
  children: ReactNode;
}

/**
 * A modal dialog. The first element marked `data-autofocus` gets the focus on
 * opening, else the first focusable element, else the dialog itself; dialogs
 * use that mark instead of React's autoFocus, which would move the focus
 * before the dialog knows who opened it.
 */
export function Modal({ title, hint, onClose, working = false, onSubmit, testid, className, children }: ModalProps) {
  const titleId = useId();
  const overlay = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLElement | null>(null);
  const latest = useLatest({ onClose, working });

  useLayoutEffect(() => {
    const box = dialog.current!;
    const self = overlay.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    stack.push(self);
    refreshInert();
    const first = box.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(box)[0] ?? box;
    first.focus();

    const onKey = (e: KeyboardEvent) => {
      if (stack.at(-1) !== self) return;
      if (e.key === "Escape") {
        if (!latest.current.working) {
          e.preventDefault();
          latest.current.onClose();
        }
        return;
      }
      if (e.key !== "Tab") return;
      const list = focusables(box);
      const active = document.activeElement;
      const inside = active instanceof HTMLElement && box.contains(active);
      if (list.length === 0) {
        e.preventDefault();
        box.focus();
      } else if (e.shiftKey && (!inside || active === list[0] || active === box)) {
        e.preventDefault();
        list[list.length - 1].focus();
      } else if (!e.shiftKey && (!inside || active === list[list.length - 1])) {
        e.preventDefault();
        list[0].focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      const at = stack.indexOf(self);
      if (at >= 0) stack.splice(at, 1);
      refreshInert();
      if (opener && opener.isConnected && opener !== document.body) opener.focus();
    };
  }, []);

  const common = {
    className: className ? `kv-dialog ${className}` : "kv-dialog",
    role: "dialog",
    "aria-modal": true,
    "aria-labelledby": titleId,
    tabIndex: -1,
    "data-testid": testid,
  } as const;
  const body = (
    <>
      <header className="kv-dialog-head">
        <h2 id={titleId}>{title}</h2>
        {hint !== undefined && <p className="kv-muted">{hint}</p>}
      </header>
      {children}
    </>
  );
  return (
    <div className="kv-overlay" ref={overlay}>
      {onSubmit ? (
        <form
          {...common}
          ref={(el) => {
            dialog.current = el;
          }}
          // The dialog's own check decides, shown as a disabled button or a
          // red line: the browser's check of the fields would refuse a
          // submit silently and move the focus away.
          noValidate
          onSubmit={(e: FormEvent) => {
            e.preventDefault();
            onSubmit();
          }}
        >
          {body}
        </form>
      ) : (
        <div
          {...common}
          ref={(el) => {
            dialog.current = el;
          }}
        >
          {body}
        </div>
      )}
    </div>
  );
}

/** The red line of a dialog: a failure text, shown as text. */
export function ErrorLine({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <p className="kv-error-line" role="alert">
      {text}
    </p>
  );
}
