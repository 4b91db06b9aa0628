import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { Card, Figure, FigureRow, MessageBox, Row } from '../components/Card';
import { PulsingDots } from '../components/BusyDots';
import { invoke } from '../lib/bridge';
import { formatUptime, maskTokenForDisplay } from '../lib/format';
import type { ServiceStatus } from '../lib/status';
import type { TabId } from '../tabs';
import { colors, fonts, levelColor } from '../theme';
import { activityFromLines, type ActivityEntry } from './activity';

export interface DashboardViewProps {
  status: ServiceStatus;
  serviceError: string | null;
  serviceLoading: boolean;
  onToggleService: () => void;
  onNavigate: (tab: TabId) => void;
  showForceKill: boolean;
  onForceKill: () => void;
}

type EnvMap = Record<string, unknown>;

/** The busy indicator inside the dashboard's service button. */
export function LoadingDots() {
  return <PulsingDots size={6} gap={4} />;
}

const filledButton: CSSProperties = {
  alignSelf: 'flex-start',
  marginTop: 4,
  borderRadius: 6,
  fontSize: 12,
  fontWeight: 600,
  padding: '6px 14px',
  border: 'none',
};

const stopColours = { background: colors.error, color: colors.textPrimary };
const startColours = { background: colors.gold, color: colors.bgDark };

function StatusDot({ running }: { running: boolean }) {
  const colour = running ? colors.success : colors.error;
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
      <span style={{ width: 8, height: 8, borderRadius: '50%', background: colour, boxShadow: `0 0 6px ${colour}80` }} />
      {running ? 'Running' : 'Stopped'}
    </span>
  );
}

function ServiceStatusCard(props: DashboardViewProps) {
  const { status, serviceError, serviceLoading, showForceKill } = props;
  const busy: CSSProperties = serviceLoading ? { opacity: 0.7, cursor: 'wait' } : {};
  return (
    <Card title="Service Status">
      <Row label="Status">
        <StatusDot running={status.running} />
      </Row>
      <Row label="Uptime">{status.running ? formatUptime(status.uptime_secs) : '--'}</Row>
      <Row label="PID" mono>
        {status.pid ?? '--'}
      </Row>
      <button
        type="button"
        disabled={serviceLoading}
        onClick={props.onToggleService}
        style={{ ...filledButton, ...(status.running ? stopColours : startColours), ...busy }}
      >
        {serviceLoading ? <LoadingDots /> : status.running ? '■ Stop Service' : '▶ Start Service'}
      </button>
      {showForceKill && (
        <button
          type="button"
          disabled={serviceLoading}
          onClick={props.onForceKill}
          style={{
            alignSelf: 'flex-start',
            marginTop: 4,
            borderRadius: 6,
            background: 'transparent',
            color: colors.error,
            border: '1px solid #ef535060',
            fontSize: 11,
            padding: '4px 10px',
            ...busy,
          }}
        >
          ⚠ Force Kill
        </button>
      )}
      {serviceError ? <MessageBox text={serviceError} color={colors.error} tint={colors.error} /> : null}
    </Card>
  );
}

function envText(env: EnvMap, key: string): string {
  const value = env[key];
  return typeof value === 'string' ? value : '';
}

function TelegramCard({ running, env, onNavigate }: { running: boolean; env: EnvMap; onNavigate: (tab: TabId) => void }) {
  const token = envText(env, 'TELEGRAM_BOT_TOKEN');
  const chatId = envText(env, 'TELEGRAM_CHAT_ID');
  return (
    <Card title="Telegram">
      <Row label="Service" valueColor={running ? colors.success : colors.error}>
        {running ? 'Active' : 'Inactive'}
      </Row>
      <Row label="Bot Token" mono>
        {token ? maskTokenForDisplay(token) : 'Not set'}
      </Row>
      <Row label="Chat ID" mono>
        {chatId || 'Not set'}
      </Row>
      <button
        type="button"
        onClick={() => onNavigate('config')}
        style={{
          alignSelf: 'flex-start',
          marginTop: 4,
          borderRadius: 6,
          fontSize: 12,
          fontWeight: 500,
          padding: '5px 14px',
          background: 'transparent',
          color: colors.gold,
          border: '1px solid #d4af5060',
        }}
      >
        Configure
      </button>
    </Card>
  );
}

const counter = (value: number | null) => (value === null || value === undefined ? '--' : value);

function QuickStatsCard({ status }: { status: ServiceStatus }) {
  return (
    <Card title="Quick Stats">
      <FigureRow>
        <Figure value={counter(status.sessions_today)} label="Sessions Today" />
        <Figure value={counter(status.commits_reviewed)} label="Commits Reviewed" />
        <Figure value={counter(status.hooks_triggered)} label="Hooks Triggered" />
      </FigureRow>
    </Card>
  );
}

function ApplicationCard() {
  return (
    <Card title="Application" accent={colors.border}>
      <span style={{ fontSize: 13, color: colors.textSecondary }}>Stop the service and close Tessivane completely.</span>
      <button
        type="button"
        onClick={() => invoke('exit_app').catch(() => undefined)}
        style={{ ...filledButton, ...stopColours }}
      >
        Exit Tessivane
      </button>
    </Card>
  );
}

function ActivityRow({ entry }: { entry: ActivityEntry }) {
  const colour = levelColor(entry.level);
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        background: colors.bgDark,
        borderRadius: 4,
        padding: '4px 8px',
      }}
    >
      <span style={{ minWidth: 60, fontSize: 12, fontFamily: fonts.mono, color: colors.textMuted }}>{entry.time}</span>
      <span
        style={{
          fontSize: 10,
          fontWeight: 600,
          fontFamily: fonts.mono,
          padding: '1px 6px',
          borderRadius: 3,
          border: `1px solid ${colour ?? colors.border}`,
          color: colour ?? colors.textSecondary,
          minWidth: 44,
          textAlign: 'center',
        }}
      >
        {entry.level.toUpperCase()}
      </span>
      <span style={{ fontSize: 12, color: colors.textPrimary, overflowWrap: 'anywhere' }}>{entry.message}</span>
    </div>
  );
}

function RecentActivityCard({ activity }: { activity: ActivityEntry[] }) {
  return (
    <Card title="Recent Activity">
      {activity.length === 0 ? (
        <span style={{ fontSize: 12, color: colors.textMuted }}>No recent activity</span>
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          {activity.map((entry, index) => (
            <ActivityRow key={index} entry={entry} />
          ))}
        </div>
      )}
    </Card>
  );
}

export function DashboardView(props: DashboardViewProps) {
  const [env, setEnv] = useState<EnvMap>({});
  const [activity, setActivity] = useState<ActivityEntry[]>([]);
  const alive = useRef(true);
  const running = props.status.running;

  useEffect(() => {
    alive.current = true;
    invoke<EnvMap>('read_env_file')
      .then((answer) => alive.current && answer && typeof answer === 'object' && setEnv(answer))
      .catch(() => undefined);
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    invoke<string[]>('read_log_file', { lines: 20 })
      .then((lines) => alive.current && Array.isArray(lines) && setActivity(activityFromLines(lines)))
      .catch(() => undefined);
  }, [running]);

  return (
    <div style={{ padding: 20, height: '100%', overflowY: 'auto' }}>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 16, alignItems: 'start' }}>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
          <ServiceStatusCard {...props} />
          <QuickStatsCard status={props.status} />
        </div>
        <TelegramCard running={running} env={env} onNavigate={props.onNavigate} />
      </div>
      <div style={{ marginTop: 16 }}>
        <ApplicationCard />
      </div>
      <div style={{ marginTop: 16 }}>
        <RecentActivityCard activity={activity} />
      </div>
    </div>
  );
}

export default DashboardView;
