// The form controls of the Configuration view, each styled inline with the theme's values.
import { useEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { TickBox } from '../../components/TickBox';
import { colors, fonts } from '../../theme';
import type { Choice } from './settings';

const control: CSSProperties = {
  height: 36,
  background: colors.bgDark,
  border: `1px solid ${colors.border}`,
  borderRadius: 6,
  padding: '0 10px',
  fontSize: 13,
  color: colors.textPrimary,
  outline: 'none',
  width: '100%',
  minWidth: 0,
};

const inputStyle: CSSProperties = { ...control, fontFamily: fonts.body };
// A list drawn by the engine's own theme ignores the page's colours (WebKitGTK paints a light box),
// so the list is drawn by the page, with its own arrow in a right padding kept free for it.
const LIST_ARROW_WIDTH = 10;
const selectStyle: CSSProperties = {
  ...control,
  cursor: 'pointer',
  appearance: 'none',
  WebkitAppearance: 'none',
  paddingRight: 10 + LIST_ARROW_WIDTH + 8,
};

export const outlineButton: CSSProperties = {
  fontSize: 12,
  fontWeight: 500,
  color: colors.gold,
  border: `1px solid ${colors.gold}60`,
  padding: '6px 16px',
  borderRadius: 6,
  background: 'transparent',
  alignSelf: 'flex-start',
};

export const filledButton: CSSProperties = {
  background: colors.gold,
  color: colors.bgDark,
  fontWeight: 600,
  borderRadius: 6,
};

const showHideButton: CSSProperties = {
  marginLeft: 8,
  fontSize: 12,
  color: colors.textSecondary,
  border: `1px solid ${colors.border}`,
  borderRadius: 6,
  padding: '0 12px',
  background: colors.bgDark,
  whiteSpace: 'nowrap',
  height: 36,
};

export function Section({ title, badge, accent, children }: { title: string; badge?: ReactNode; accent?: string; children: ReactNode }) {
  return (
    <section
      style={{
        background: colors.surface,
        borderRadius: 8,
        borderLeft: `3px solid ${accent ?? colors.border}`,
        padding: 16,
        display: 'flex',
        flexDirection: 'column',
        gap: 12,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <h3
          style={{
            fontSize: 13,
            fontWeight: 600,
            color: colors.textSecondary,
            textTransform: 'uppercase',
            letterSpacing: 0.5,
          }}
        >
          {title}
        </h3>
        {badge}
      </div>
      {children}
    </section>
  );
}

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label style={{ display: 'flex', flexDirection: 'column', gap: 4, flex: 1, minWidth: 0 }}>
      <span style={{ fontSize: 12, color: colors.textSecondary }}>{label}</span>
      {children}
    </label>
  );
}

interface TextInputProps {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
}

export function TextInput({ value, onChange, placeholder }: TextInputProps) {
  return (
    <input
      type="text"
      value={value}
      placeholder={placeholder}
      autoComplete="off"
      spellCheck={false}
      onChange={(event) => onChange(event.target.value)}
      style={inputStyle}
    />
  );
}

// What a number's text is made of: digits, the decimal point, the signs and the exponent.
// Chromium's number input refuses every other character as it is typed; WebKitGTK's refuses none
// and shows whatever is typed while its value is "", so the field refuses them itself, in either
// engine.
const numberCharacters = /^[0-9.+\-eE]*$/;

/** Whether an edit of a number field would put in a character that no number's text holds. */
export function insertsNonNumberText(event: InputEvent): boolean {
  if (!event.inputType.startsWith('insert')) return false;
  const text = event.data ?? event.dataTransfer?.getData('text/plain') ?? '';
  return !numberCharacters.test(text);
}

interface NumberInputProps {
  value: string;
  onChange: (value: string) => void;
  min: number;
  max: number;
}

/**
 * A number input whose text is kept as typed: "2.5", "-5" and "1e3" stay what they are, and text
 * that is not a number yet ("-", "1e") stays on screen while the field holds what the input
 * reports for it, "". Characters that no number holds are refused as they are typed, pasted or
 * dropped; an input method's composition cannot be refused, so one that brought such characters
 * in is undone.
 */
export function NumberInput({ value, onChange, min, max }: NumberInputProps) {
  const ref = useRef<HTMLInputElement>(null);
  const report = useRef(onChange);
  useEffect(() => {
    report.current = onChange;
  });
  useEffect(() => {
    const input = ref.current;
    if (!input) return undefined;
    let beforeComposition = '';
    const refuse = (event: InputEvent) => {
      if (insertsNonNumberText(event)) event.preventDefault();
    };
    const compositionStarts = () => {
      beforeComposition = input.value;
    };
    const compositionEnds = (event: CompositionEvent) => {
      if (numberCharacters.test(event.data)) return;
      input.value = beforeComposition;
      report.current(beforeComposition);
    };
    input.addEventListener('beforeinput', refuse);
    input.addEventListener('compositionstart', compositionStarts);
    input.addEventListener('compositionend', compositionEnds);
    return () => {
      input.removeEventListener('beforeinput', refuse);
      input.removeEventListener('compositionstart', compositionStarts);
      input.removeEventListener('compositionend', compositionEnds);
    };
  }, []);
  return (
    <input
      ref={ref}
      type="number"
      value={value}
      min={min}
      max={max}
      onChange={(event) => onChange(event.target.value)}
      style={inputStyle}
    />
  );
}

interface SecretInputProps {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  shown: boolean;
  onToggleShown: () => void;
  autoComplete?: string;
}

export function SecretInput({ value, onChange, placeholder, shown, onToggleShown, autoComplete }: SecretInputProps) {
  return (
    <span style={{ display: 'flex', alignItems: 'center' }}>
      <input
        type={shown ? 'text' : 'password'}
        value={value}
        placeholder={placeholder}
        autoComplete={autoComplete}
        spellCheck={autoComplete ? false : undefined}
        onChange={(event) => onChange(event.target.value)}
        style={inputStyle}
      />
      <button type="button" style={showHideButton} onClick={onToggleShown}>
        {shown ? 'Hide' : 'Show'}
      </button>
    </span>
  );
}

export function Select({ value, choices, onChange }: { value: string; choices: readonly Choice[]; onChange: (value: string) => void }) {
  // A value outside the list stays in the form untouched; the list then shows its first entry.
  return (
    <span style={{ position: 'relative', display: 'block' }}>
      <select value={value} onChange={(event) => onChange(event.target.value)} style={selectStyle}>
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
      <ListArrow />
    </span>
  );
}

/** The list's arrow: a chevron 10 px inside the right border, letting clicks through to the list. */
function ListArrow() {
  return (
    <svg
      aria-hidden="true"
      width={LIST_ARROW_WIDTH}
      height={6}
      viewBox="0 0 10 6"
      style={{ position: 'absolute', right: 11, top: '50%', marginTop: -3, pointerEvents: 'none' }}
    >
      <path d="M1 1l4 4 4-4" fill="none" stroke={colors.textSecondary} strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

interface CheckBoxProps {
  label: string;
  checked: boolean;
  onChange?: (checked: boolean) => void;
  required?: boolean;
}

export function CheckBox({ label, checked, onChange, required = false }: CheckBoxProps) {
  return (
    <label
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        fontSize: 13,
        color: colors.textPrimary,
        cursor: required ? 'not-allowed' : 'pointer',
        opacity: required ? 0.85 : 1,
      }}
    >
      <TickBox size={16} checked={required || checked} disabled={required} onChange={(event) => onChange?.(event.target.checked)} />
      <span>{label}</span>
      {required && <RequiredTag />}
    </label>
  );
}

function RequiredTag() {
  return (
    <span
      style={{
        fontSize: 9,
        fontWeight: 700,
        color: colors.gold,
        background: `${colors.gold}18`,
        border: `1px solid ${colors.gold}40`,
        padding: '1px 6px',
        borderRadius: 8,
        marginLeft: 4,
      }}
    >
      REQUIRED
    </span>
  );
}
