import { useCallback, useEffect, useState } from 'react';
import { Header } from './components/Header';
import { TabBar } from './components/TabBar';
import { invoke } from './lib/bridge';
import { initialTab, type TabId } from './tabs';
import { colors } from './theme';
import { FAST_POLL_WINDOW_MS, useServiceControl, type ServiceControl } from './useServiceControl';
import { ConfigView } from './views/ConfigView';
import { DashboardView } from './views/DashboardView';
import { DiagnosticsView } from './views/DiagnosticsView';
import { FirstRunWizard } from './views/FirstRunWizard';
import { HelpView } from './views/HelpView';
import { HooksView } from './views/HooksView';
import { LogsView } from './views/LogsView';

type EnvMap = Record<string, string>;

function hasValue(env: EnvMap, key: string): boolean {
  const value = env[key];
  return value !== undefined && value !== null && value !== '';
}

/** A fresh installation (or an unreadable `.env`) gets the first-run wizard. */
export function needsWizard(env: EnvMap | null): boolean {
  if (!env || typeof env !== 'object') return true;
  return !hasValue(env, 'TELEGRAM_BOT_TOKEN') && !hasValue(env, 'SETUP_COMPLETE');
}

function ActiveView({ tab, control, onNavigate }: { tab: TabId; control: ServiceControl; onNavigate: (tab: TabId) => void }) {
  switch (tab) {
    case 'dashboard':
      return (
        <DashboardView
          status={control.status}
          serviceError={control.serviceError}
          serviceLoading={control.serviceLoading}
          onToggleService={control.handleToggle}
          onNavigate={onNavigate}
          showForceKill={control.showForceKill}
          onForceKill={control.handleForceKill}
        />
      );
    case 'config':
      return <ConfigView />;
    case 'logs':
      return <LogsView />;
    case 'hooks':
      return <HooksView />;
    case 'diagnostics':
      return <DiagnosticsView />;
    case 'help':
      return <HelpView />;
  }
}

export function App() {
  const [activeTab, setActiveTab] = useState<TabId>(() => initialTab());
  const [showWizard, setShowWizard] = useState(false);

  // Declared before the service hook so that the wizard gate's read goes out first.
  useEffect(() => {
    invoke<EnvMap>('read_env_file')
      .then((env) => needsWizard(env) && setShowWizard(true))
      .catch(() => setShowWizard(true));
  }, []);

  const control = useServiceControl();
  const { pollFastFor } = control;

  const completeWizard = useCallback(() => {
    setShowWizard(false);
    pollFastFor(FAST_POLL_WINDOW_MS);
  }, [pollFastFor]);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100vh', background: colors.bgDark }}>
      <Header
        isRunning={control.status.running}
        onToggleService={control.handleToggle}
        serviceLoading={control.serviceLoading}
      />
      <TabBar activeTab={activeTab} onTabChange={setActiveTab} />
      <main style={{ flex: 1, minHeight: 0, overflow: 'hidden' }}>
        {showWizard ? null : <ActiveView key={activeTab} tab={activeTab} control={control} onNavigate={setActiveTab} />}
      </main>
      {showWizard && <FirstRunWizard onComplete={completeWizard} />}
    </div>
  );
}

export default App;
