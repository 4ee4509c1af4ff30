// "更多设置": cards on the light grey page. "显示设置" holds the switches for "显示详细" and
// "分类显示" and the choices of "排序方式" and "外观" (跟随系统 / 浅色 / 深色); each change is saved to the settings record at once and
// the list follows. "Orvane互联" names the address this page talks to and offers "退出登录", which
// makes this browser forget its login. "数据管理" downloads every task as an iCalendar file (which
// the desktop app and plenk-server import) or as a Markdown checklist, written here from the
// lists this page holds.
import type { ComponentChildren } from 'preact';
import { toICalendar, toMarkdown } from '../core/calendar';
import type { Hub } from '../core/hub';
import type { Appearance } from '../core/records';
import { t } from '../core/texts';
import { useEscape } from './escape';
import { useHub } from './hubContext';
import { openChoice } from './modal';
import { saveBlob } from './openFile';
import { BackButton, type PageProps } from './TaskPage';
import { Icon, Switch } from './widgets';

const appearanceOptions = (): { name: string; value: Appearance }[] => [
  { name: t('跟随系统'), value: 'system' },
  { name: t('浅色'), value: 'light' },
  { name: t('深色'), value: 'dark' },
];

const sortOptions = () => [
  { name: t('创建时间'), value: 'createdAt' },
  { name: t('更新时间'), value: 'updatedAt' },
];

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="settings-section">
      <h3>{title}</h3>
      <div class="settings-card">{children}</div>
    </section>
  );
}

function Row({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="settings-row">
      <span class="settings-label">{label}</span>
      {children}
    </div>
  );
}

function TappableRow({ label, value, onTap }: { label: string; value: string; onTap: () => void }) {
  return (
    <button type="button" class="settings-row tappable" onClick={onTap}>
      <span class="settings-label">{label}</span>
      <span class="settings-value">{value}</span>
      <Icon name="open" size={18} class="chevron" />
    </button>
  );
}

// "<display name>-<year>-<month>-<day>.<suffix>", numbers without leading zeros, as the
// desktop names its backups.
function exportName(suffix: string): string {
  const d = new Date();
  const name = t('Orvane待办');
  return `${name}-${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}.${suffix}`;
}

function exportTasks(hub: Hub, format: 'ics' | 'md') {
  const text =
    format === 'ics' ? toICalendar(hub.tasks, hub.categories) : toMarkdown(hub.tasks, hub.categories, t('收集箱'));
  const type = format === 'ics' ? 'text/calendar;charset=utf-8' : 'text/markdown;charset=utf-8';
  saveBlob(new Blob([text], { type }), exportName(format));
}

export function SettingsPage({ canGoBack, onBack, top }: PageProps) {
  const hub = useHub();
  const setting = hub.setting;
  useEscape(onBack, top && canGoBack);
  const sortName = sortOptions().find((o) => o.value === setting.orderType)?.name ?? '';
  const appearanceName = appearanceOptions().find((o) => o.value === setting.appearance)?.name ?? '';
  const chooseAppearance = async () => {
    const value = await openChoice(t('外观'), hub.setting.appearance, appearanceOptions());
    if (value !== undefined && value !== hub.setting.appearance) hub.saveSetting({ appearance: value });
  };
  const chooseSort = async () => {
    const value = await openChoice(t('排序方式'), hub.setting.orderType, sortOptions());
    if (value !== undefined && value !== hub.setting.orderType) hub.saveSetting({ orderType: value });
  };
  return (
    <div class="settings-page page" tabIndex={-1}>
      <header class="page-header">
        {canGoBack && <BackButton onBack={onBack} />}
        <h2 class="page-title">{t('更多设置')}</h2>
      </header>
      <div class="page-body settings-body">
        <Section title={t('显示设置')}>
          <Row label={t('显示详细')}>
            <Switch checked={setting.detailView} label={t('显示详细')} onChange={(on) => hub.saveSetting({ detailView: on })} />
          </Row>
          <Row label={t('分类显示')}>
            <Switch checked={setting.groupView} label={t('分类显示')} onChange={(on) => hub.saveSetting({ groupView: on })} />
          </Row>
          <TappableRow label={t('排序方式')} value={sortName} onTap={() => void chooseSort()} />
          <TappableRow label={t('外观')} value={appearanceName} onTap={() => void chooseAppearance()} />
        </Section>
        <Section title={t('Orvane互联')}>
          <Row label={t('远程地址')}>
            <span class="settings-value">{location.host}</span>
          </Row>
          <button type="button" class="settings-row tappable logout-row" onClick={() => hub.logout()}>
            <span class="settings-label">{t('退出登录')}</span>
          </button>
        </Section>
        <Section title={t('数据管理')}>
          <TappableRow label={t('导出为 iCalendar')} value={t('导出')} onTap={() => exportTasks(hub, 'ics')} />
          <TappableRow label={t('导出为 Markdown')} value={t('导出')} onTap={() => exportTasks(hub, 'md')} />
        </Section>
      </div>
    </div>
  );
}
