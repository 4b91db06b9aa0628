// The form controls of the Configuration view, each styled inline with the theme's values.
import type { CSSProperties, ReactNode } from 'react';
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
const selectStyle: CSSProperties = { ...control, cursor: 'pointer' };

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
  type?: 'text' | 'number';
  min?: number;
  max?: number;
}

export function TextInput({ value, onChange, placeholder, type = 'text', min, max }: TextInputProps) {
  const plainText = type === 'text';
  return (
    <input
      type={type}
      value={value}
      min={min}
      max={max}
      placeholder={placeholder}
      autoComplete={plainText ? 'off' : undefined}
      spellCheck={plainText ? false : undefined}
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
    <select value={value} onChange={(event) => onChange(event.target.value)} style={selectStyle}>
      {choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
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
      <input
        type="checkbox"
        checked={required || checked}
        disabled={required}
        onChange={(event) => onChange?.(event.target.checked)}
        style={{ width: 16, height: 16, accentColor: colors.gold, cursor: 'inherit' }}
      />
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
