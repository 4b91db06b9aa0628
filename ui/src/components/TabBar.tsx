import { colors } from '../theme';
import { TABS, type TabId } from '../tabs';

interface TabBarProps {
  activeTab: TabId;
  onTabChange: (tab: TabId) => void;
}

export function TabBar({ activeTab, onTabChange }: TabBarProps) {
  return (
    <nav
      style={{
        height: 40,
        flexShrink: 0,
        padding: '0 20px',
        background: colors.surface,
        borderBottom: `1px solid ${colors.border}`,
        display: 'flex',
        gap: 4,
        overflowX: 'auto',
      }}
    >
      {TABS.map((tab) => {
        const active = tab.id === activeTab;
        return (
          <button
            key={tab.id}
            type="button"
            onClick={() => onTabChange(tab.id)}
            aria-current={active ? 'page' : undefined}
            style={{
              padding: '0 16px',
              fontSize: 13,
              fontWeight: 500,
              background: 'none',
              whiteSpace: 'nowrap',
              color: active ? colors.textPrimary : colors.textSecondary,
              borderBottom: `2px solid ${active ? colors.gold : 'transparent'}`,
              transition: 'color 0.15s, border-color 0.15s',
            }}
          >
            {tab.label}
          </button>
        );
      })}
    </nav>
  );
}

export default TabBar;
