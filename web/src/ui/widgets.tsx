// Small pieces shared by the screens: icons, icon buttons, rings, the category mark, switches.
import type { ComponentChildren, JSX } from 'preact';
import { allCategoryId, defaultCategoryColor, doneCategoryId, inboxCategoryId } from '../core/records';
import type { IconName } from './icons';
import { categoryLook, useShade } from './theme';
import { t } from '../core/texts';

export function Icon({ name, size = 24, class: extra }: { name: IconName; size?: number; class?: string }) {
  return (
    <span
      class={extra ? `icon icon-${name} ${extra}` : `icon icon-${name}`}
      style={{ width: `${size}px`, height: `${size}px` }}
      aria-hidden="true"
    />
  );
}

type ButtonProps = Omit<JSX.HTMLAttributes<HTMLButtonElement>, 'icon' | 'size' | 'class'>;

// A square button with an icon and no text: its label is for assistive technology and the
// tooltip.
export function IconButton({
  icon,
  label,
  size = 24,
  class: extra,
  ...rest
}: ButtonProps & { icon: IconName; label: string; size?: number; class?: string }) {
  return (
    <button type="button" class={extra ? `icon-button ${extra}` : 'icon-button'} aria-label={label} title={label} {...rest}>
      <Icon name={icon} size={size} />
    </button>
  );
}

// A text with its one placeholder filled: the name of an action on a thing ("完成：买牛奶").
export const named = (text: string, what: string) => text.replace('%1', what);

// The round mark that completes a task (and takes the completion back); named with the task.
export function CheckButton({ done, title, onClick }: { done: boolean; title: string; onClick: () => void }) {
  return (
    <button type="button" class="check" aria-label={named(t('完成：%1'), title)} aria-pressed={done} onClick={onClick}>
      <span class="check-circle">
        <Icon name="check" size={13} />
      </span>
    </button>
  );
}

// A circular progress mark over a pale track.
export function ProgressRing({ progress, color, size = 16 }: { progress: number; color: string; size?: number }) {
  const stroke = 2.6;
  const r = (size - stroke) / 2;
  const length = 2 * Math.PI * r;
  return (
    <svg class="progress-ring" width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke={color} stroke-opacity="0.25" stroke-width={stroke} />
      {progress > 0 && (
        <circle
          cx={size / 2}
          cy={size / 2}
          r={r}
          fill="none"
          stroke={color}
          stroke-width={stroke}
          stroke-linecap="round"
          stroke-dasharray={`${length * Math.min(1, progress)} ${length}`}
          transform={`rotate(-90 ${size / 2} ${size / 2})`}
        />
      )}
    </svg>
  );
}

// The turning ring of work under way.
export function Spinner({ size = 35 }: { size?: number }) {
  return <span class="spinner" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true" />;
}

const builtInIcons: Record<string, IconName> = {
  [allCategoryId]: 'categoryAll',
  [doneCategoryId]: 'categoryDone',
  [inboxCategoryId]: 'categoryInbox',
};

// A category's mark: the drawn mark of a built-in category, an empty ring for a user category
// of the default colour, else a dot in its colour.
export function CategoryIcon({ id, color, size = 21 }: { id: string; color: number; size?: number }) {
  const shade = useShade();
  const builtIn = builtInIcons[id];
  if (builtIn) return <Icon name={builtIn} size={size} class="category-icon builtin" />;
  const plain = color >>> 0 === defaultCategoryColor;
  return (
    <span class="category-icon" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      <span
        class={plain ? 'category-dot plain' : 'category-dot'}
        style={plain ? undefined : { background: categoryLook(color, shade).mark }}
      />
    </span>
  );
}

// An on/off switch; the label names it for assistive technology.
export function Switch({ checked, label, onChange }: { checked: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      class="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
    >
      <span class="switch-knob" />
    </button>
  );
}

// A button that looks like text in the primary colour.
export function TextButton({
  children,
  class: extra,
  ...rest
}: Omit<JSX.HTMLAttributes<HTMLButtonElement>, 'class'> & { children: ComponentChildren; class?: string }) {
  return (
    <button type="button" class={extra ? `text-button ${extra}` : 'text-button'} {...rest}>
      {children}
    </button>
  );
}
