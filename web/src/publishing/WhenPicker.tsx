import { dayLabel, earliestFieldTime, fieldValue, parseField, suggestions } from "./when";

/**
 * "Cuándo": now, or a time from the suggestion chips or the date-and-time
 * field. `now` is the dialog's clock, the one its check of the time reads.
 */
export function WhenPicker(props: {
  value: number | null;
  onChange(at: number | null): void;
  now: number;
  note: string;
  disabled?: boolean;
}) {
  const { value, onChange, now, note, disabled } = props;
  const chips = suggestions(now);
  return (
    <fieldset className="kv-when" disabled={disabled}>
      <legend className="kv-label">Cuándo</legend>
      <div className="kv-row" role="group" aria-label="Cuándo">
        <button
          type="button"
          className={value === null ? "kv-chip kv-chip-on" : "kv-chip"}
          aria-pressed={value === null}
          onClick={() => onChange(null)}
        >
          Ahora
        </button>
        <button
          type="button"
          className={value !== null ? "kv-chip kv-chip-on" : "kv-chip"}
          aria-pressed={value !== null}
          onClick={() => value === null && onChange(chips[0])}
        >
          🕒 Programar
        </button>
      </div>
      {value !== null && (
        <>
          <div className="kv-row" data-testid="when-chips">
            {chips.map((t) => (
              <button
                key={t}
                type="button"
                className={t === value ? "kv-chip kv-chip-on" : "kv-chip"}
                aria-pressed={t === value}
                onClick={() => onChange(t)}
              >
                {dayLabel(t, now)}
              </button>
            ))}
          </div>
          <input
            type="datetime-local"
            className="kv-input"
            aria-label="Fecha y hora"
            data-testid="when-field"
            min={fieldValue(earliestFieldTime(now))}
            value={fieldValue(value)}
            onChange={(e) => {
              const t = parseField(e.target.value);
              if (t !== null) onChange(t);
            }}
          />
          <p className="kv-note">{note}</p>
        </>
      )}
    </fieldset>
  );
}
