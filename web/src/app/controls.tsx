import type { ReactNode } from "react";

/** An on/off switch with its label. */
export function Switch(props: { checked: boolean; onChange(on: boolean): void; disabled?: boolean; children: ReactNode }) {
  return (
    <label className="kv-switch">
      <input
        type="checkbox"
        role="switch"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
      {props.children}
    </label>
  );
}

/** A row of chips of which one is chosen, named for assistive technology by `label`. */
export function ChoiceChips<T extends string | number>(props: {
  label: string;
  options: readonly { value: T; text: ReactNode }[];
  value: T;
  onChange(value: NoInfer<T>): void;
  disabled?: boolean;
}) {
  return (
    <div className="kv-row" role="group" aria-label={props.label}>
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          className={o.value === props.value ? "kv-chip kv-chip-on" : "kv-chip"}
          aria-pressed={o.value === props.value}
          disabled={props.disabled}
          onClick={() => props.onChange(o.value)}
        >
          {o.text}
        </button>
      ))}
    </div>
  );
}
