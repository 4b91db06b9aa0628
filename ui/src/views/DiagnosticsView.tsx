import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { Card, Figure, FigureRow, MessageBox, Row } from '../components/Card';
import { Spinner } from '../components/Spinner';
import { invoke } from '../lib/bridge';
import { colors, fonts, warningColor } from '../theme';
import {
  checksOf,
  crashError,
  formatDate,
  runDiagnostics,
  shownText,
  statusLook,
  summaryCount,
  type CrashReport,
  type HealthCheck,
  type HealthReport,
} from './diagnostics';

const muted: CSSProperties = { fontSize: 12, color: colors.textMuted };

function ProgressBox({ elapsed }: { elapsed: number | null }) {
  return (
    <div
      role="status"
      aria-live="polite"
      style={{
        display: 'flex',
        flexWrap: 'wrap',
        alignItems: 'center',
        gap: 8,
        background: 'rgba(212,175,80,0.08)',
        border: `1px solid ${colors.gold}40`,
        borderRadius: 6,
        padding: '8px 12px',
        fontSize: 12,
      }}
    >
      <Spinner size={14} />
      <span style={{ color: colors.textPrimary, fontWeight: 500 }}>
        Running diagnostics…
        {elapsed !== null && (
          <span style={{ color: colors.gold, fontFamily: fonts.mono, fontSize: 11 }}> ({elapsed}s elapsed)</span>
        )}
      </span>
      <span style={{ marginLeft: 'auto', fontSize: 11, color: colors.textMuted }}>This usually takes 30–60 seconds.</span>
    </div>
  );
}

function StatusBadge({ status }: { status: unknown }) {
  const look = statusLook(status);
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, fontSize: 13, fontWeight: 600, color: look?.color }}>
      <span
        style={{
          width: 8,
          height: 8,
          borderRadius: '50%',
          background: look?.color,
          boxShadow: look ? `0 0 6px ${look.color}80` : undefined,
        }}
      />
      {look?.label}
    </span>
  );
}

// A count is whatever the report holds, of any length: one too long for its third of the row
// wraps, between any two characters if need be, rather than run over its neighbours and the card.
function SummaryCount({ report, status }: { report: HealthReport; status: 'pass' | 'warn' | 'fail' }) {
  return <span style={{ display: 'block', overflowWrap: 'anywhere' }}>{summaryCount(report, status)}</span>;
}

interface HealthCardProps {
  report: HealthReport | null;
  serviceVersion: string | null;
  running: boolean;
  elapsed: number | null;
  onRefresh: () => void;
}

function ReportBody({ report, serviceVersion, running }: { report: HealthReport; serviceVersion: string | null; running: boolean }) {
  return (
    <>
      <Row label="Overall Status">
        <StatusBadge status={report.overallStatus} />
      </Row>
      <FigureRow>
        <Figure value={<SummaryCount report={report} status="pass" />} label="Passed" color={colors.success} />
        <Figure value={<SummaryCount report={report} status="warn" />} label="Warnings" color={warningColor} />
        <Figure value={<SummaryCount report={report} status="fail" />} label="Failed" color={colors.error} />
      </FigureRow>
      <Row label="Version" mono>
        {serviceVersion ?? shownText(report.version)}
      </Row>
      <Row label="Last Run">
        {formatDate(report.timestamp)}
        {running && <span style={{ fontSize: 11, fontStyle: 'italic', color: warningColor }}> · previous run</span>}
      </Row>
      <Row label="Duration" mono>
        {shownText(report.totalDurationMs)}ms
      </Row>
    </>
  );
}

function SystemHealthCard({ report, serviceVersion, running, elapsed, onRefresh }: HealthCardProps) {
  return (
    <Card title="System Health">
      {running && <ProgressBox elapsed={elapsed} />}
      <div
        style={{
          display: 'flex',
          flexDirection: 'column',
          gap: 10,
          opacity: running && report ? 0.5 : 1,
          transition: 'opacity 0.3s ease-out',
        }}
      >
        {report ? (
          <ReportBody report={report} serviceVersion={serviceVersion} running={running} />
        ) : (
          <span style={muted}>
            {running ? 'Running first health check…' : 'No health report found. Run a health check first.'}
          </span>
        )}
        <button
          type="button"
          disabled={running}
          onClick={onRefresh}
          style={{
            alignSelf: 'flex-start',
            display: 'inline-flex',
            alignItems: 'center',
            gap: 6,
            fontSize: 12,
            fontWeight: 500,
            color: colors.gold,
            border: `1px solid ${colors.gold}60`,
            background: 'transparent',
            borderRadius: 6,
            padding: '5px 14px',
            ...(running ? { opacity: 0.7, cursor: 'wait' } : {}),
          }}
        >
          {running ? (
            <>
              <Spinner size={12} />
              Running…
            </>
          ) : (
            'Refresh'
          )}
        </button>
      </div>
    </Card>
  );
}

function CrashCard({ crash }: { crash: CrashReport | null }) {
  const error = crash ? crashError(crash) : null;
  const code = error ? shownText(error.code) : '';
  const fix = error ? shownText(error.suggestedFix) : '';
  return (
    <Card title="Last Crash Report">
      {crash ? (
        <>
          <Row label="Time">{formatDate(crash.timestamp)}</Row>
          <Row label="Version" mono>
            {shownText(crash.version)}
          </Row>
          <Row label="Platform" mono>
            {shownText(crash.platform)} {shownText(crash.arch)}
          </Row>
          <Row label="Uptime" mono>
            {shownText(crash.uptimeSeconds)}s
          </Row>
          {error && code !== '' && (
            <Row label="Error Code" mono valueColor={colors.error}>
              {code}
            </Row>
          )}
          {error && <MessageBox text={shownText(error.message)} color={colors.error} tint={colors.error} />}
          {error && fix !== '' && <MessageBox text={fix} color={warningColor} tint={warningColor} />}
        </>
      ) : (
        <span style={muted}>No crash reports found.</span>
      )}
    </Card>
  );
}

function CheckRow({ check }: { check: HealthCheck }) {
  const look = statusLook(check.status);
  const fix = shownText(check.suggestedFix);
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: 10,
        background: colors.bgDark,
        borderRadius: 4,
        padding: '6px 8px',
      }}
    >
      <span
        style={{
          color: look?.color,
          border: `1px solid ${look?.color ?? 'currentColor'}`,
          fontSize: 10,
          fontWeight: 600,
          fontFamily: fonts.mono,
          borderRadius: 3,
          padding: '1px 6px',
          minWidth: 44,
          textAlign: 'center',
          minHeight: 17,
        }}
      >
        {look?.label}
      </span>
      <div style={{ flex: 1, display: 'flex', flexDirection: 'column' }}>
        <span style={{ fontSize: 12, fontWeight: 500, color: colors.textPrimary }}>{shownText(check.name)}</span>
        <span style={{ fontSize: 11, color: colors.textSecondary }}>{shownText(check.message)}</span>
        {fix !== '' && <span style={{ fontSize: 11, fontStyle: 'italic', color: warningColor }}>Fix: {fix}</span>}
      </div>
      <span style={{ fontSize: 10, fontFamily: fonts.mono, color: colors.textMuted }}>{shownText(check.durationMs)}ms</span>
    </div>
  );
}

function DetailsCard({ checks }: { checks: HealthCheck[] }) {
  return (
    <Card title="Health Check Details" style={{ marginTop: 16 }}>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
        {checks.map((check, index) => (
          <CheckRow key={`${shownText(check.id)}#${index}`} check={check} />
        ))}
      </div>
    </Card>
  );
}

export function DiagnosticsView() {
  const [report, setReport] = useState<HealthReport | null>(null);
  const [crash, setCrash] = useState<CrashReport | null>(null);
  const [serviceVersion, setServiceVersion] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [elapsed, setElapsed] = useState<number | null>(null);
  const alive = useRef(true);

  const run = useCallback(async () => {
    setRunning(true);
    setError(null);
    setServiceVersion(null);
    setElapsed(0);
    const outcome = await runDiagnostics(invoke);
    if (!alive.current) return;
    if (outcome.report !== undefined) setReport(outcome.report);
    if (outcome.crash !== undefined) setCrash(outcome.crash);
    setServiceVersion(outcome.serviceVersion);
    setError(outcome.error);
    setRunning(false);
    setElapsed(null);
  }, []);

  useEffect(() => {
    alive.current = true;
    void run();
    return () => {
      alive.current = false;
    };
  }, [run]);

  useEffect(() => {
    if (!running) return undefined;
    const timer = setInterval(() => setElapsed((value) => (value === null ? null : value + 1)), 1000);
    return () => clearInterval(timer);
  }, [running]);

  const checks = report ? checksOf(report) : [];
  return (
    <div style={{ padding: 20, height: '100%', overflowY: 'auto' }}>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 16, alignItems: 'start' }}>
        <SystemHealthCard
          report={report}
          serviceVersion={serviceVersion}
          running={running}
          elapsed={elapsed}
          onRefresh={() => void run()}
        />
        <CrashCard crash={crash} />
      </div>
      {checks.length > 0 && <DetailsCard checks={checks} />}
      {error && (
        <div style={{ marginTop: 16 }}>
          <MessageBox text={error} color={colors.error} tint={colors.error} />
        </div>
      )}
    </div>
  );
}

export default DiagnosticsView;
