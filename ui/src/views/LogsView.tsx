import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { TickBox } from '../components/TickBox';
import { invoke } from '../lib/bridge';
import { colors, fonts, warningColor } from '../theme';
import { entryShown, LOG_LEVELS, parseLogLines, type LogEntry, type LogLevel } from './logLine';

export const LOG_REFRESH_MS = 3000;
const LOG_LINES = 200;

const levelColour: Record<LogLevel, string> = {
  debug: colors.textMuted,
  info: colors.textPrimary,
  warn: warningColor,
  error: colors.error,
};

const messageColour: Record<LogLevel, string> = {
  debug: colors.textPrimary,
  info: colors.textPrimary,
  warn: warningColor,
  error: colors.error,
};

const toolbarButton: CSSProperties = {
  fontSize: 12,
  color: colors.textSecondary,
  background: colors.surface,
  border: `1px solid ${colors.border}`,
  borderRadius: 6,
  padding: '4px 12px',
};

function LevelChip({ level, on, onToggle }: { level: LogLevel; on: boolean; onToggle: () => void }) {
  const colour = levelColour[level];
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onToggle}
      style={{
        fontFamily: fonts.mono,
        fontSize: 11,
        fontWeight: 600,
        padding: '4px 10px',
        borderRadius: 4,
        color: colour,
        background: on ? `${colour}18` : 'transparent',
        border: `1px solid ${on ? `${colour}60` : colors.border}`,
        transition: 'background-color 0.15s, border-color 0.15s',
      }}
    >
      {level.toUpperCase()}
    </button>
  );
}

function LogRow({ entry }: { entry: LogEntry }) {
  const colour = levelColour[entry.level];
  return (
    <div style={{ display: 'flex', gap: 10, alignItems: 'baseline' }}>
      {entry.timestamp ? <span style={{ fontSize: 11, color: colors.textMuted }}>{entry.timestamp}</span> : null}
      <span
        style={{
          fontSize: 10,
          fontWeight: 600,
          color: colour,
          border: `1px solid ${colour}50`,
          borderRadius: 3,
          padding: '0 4px',
          minWidth: 42,
          textAlign: 'center',
          whiteSpace: 'pre',
        }}
      >
        {entry.level.toUpperCase().padEnd(5, ' ')}
      </span>
      <span style={{ color: messageColour[entry.level], overflowWrap: 'anywhere' }}>{entry.message}</span>
    </div>
  );
}

export function LogsView() {
  const [entries, setEntries] = useState<LogEntry[]>([]);
  const [enabled, setEnabled] = useState<ReadonlySet<LogLevel>>(() => new Set(LOG_LEVELS));
  const [search, setSearch] = useState('');
  const [autoScroll, setAutoScroll] = useState(true);
  const logArea = useRef<HTMLDivElement>(null);
  const alive = useRef(true);

  const load = useCallback(() => {
    invoke<unknown[]>('read_log_file', { lines: LOG_LINES })
      .then((lines) => alive.current && Array.isArray(lines) && setEntries(parseLogLines(lines)))
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  useEffect(() => {
    if (!autoScroll) return undefined;
    const timer = setInterval(load, LOG_REFRESH_MS);
    return () => clearInterval(timer);
  }, [autoScroll, load]);

  const shown = entries.filter((entry) => entryShown(entry, enabled, search));

  useEffect(() => {
    const area = logArea.current;
    if (autoScroll && area) area.scrollTop = area.scrollHeight;
  }, [shown.length, autoScroll]);

  const toggleLevel = (level: LogLevel) =>
    setEnabled((previous) => {
      const next = new Set(previous);
      if (next.has(level)) next.delete(level);
      else next.add(level);
      return next;
    });

  return (
    <div style={{ padding: 20, height: '100%', display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 12 }}>
        {LOG_LEVELS.map((level) => (
          <LevelChip key={level} level={level} on={enabled.has(level)} onToggle={() => toggleLevel(level)} />
        ))}
        <input
          type="text"
          placeholder="Search logs..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          style={{
            flex: 1,
            minWidth: 140,
            height: 32,
            background: colors.surface,
            border: `1px solid ${colors.border}`,
            borderRadius: 6,
            fontSize: 13,
            padding: '0 10px',
          }}
        />
        <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginLeft: 'auto' }}>
          <label style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12, color: colors.textSecondary }}>
            <TickBox size={14} checked={autoScroll} onChange={(event) => setAutoScroll(event.target.checked)} />
            Auto-scroll
          </label>
          <button type="button" onClick={() => setEntries([])} style={toolbarButton}>
            Clear
          </button>
          {/* Disabled but drawn exactly like Clear: only the tooltip says they do nothing yet. */}
          <button type="button" disabled title="Coming soon" style={{ ...toolbarButton, cursor: 'default' }}>
            Export
          </button>
          <button type="button" disabled title="Coming soon" style={{ ...toolbarButton, cursor: 'default' }}>
            Open in Editor
          </button>
        </div>
      </div>
      <div
        ref={logArea}
        data-testid="log-area"
        style={{
          flex: 1,
          minHeight: 0,
          overflowY: 'auto',
          background: colors.bgDark,
          border: `1px solid ${colors.border}`,
          borderRadius: 8,
          padding: 12,
          fontFamily: fonts.mono,
          fontSize: 12,
          lineHeight: 1.7,
        }}
      >
        {shown.length === 0 ? (
          <div
            style={{
              textAlign: 'center',
              fontSize: 13,
              fontFamily: fonts.body,
              color: colors.textMuted,
              padding: 40,
            }}
          >
            No log entries match the current filters.
          </div>
        ) : (
          shown.map((entry, index) => <LogRow key={index} entry={entry} />)
        )}
      </div>
    </div>
  );
}

export default LogsView;
