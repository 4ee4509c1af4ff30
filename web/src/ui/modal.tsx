// Every modal goes through one host above the screens: dialogs as sheets over a light barrier,
// drop-downs over a clear one. openModal answers the value the modal closed with (nothing when
// it was dismissed: Escape, a tap outside when allowed). While a modal shows, the rest of the
// window is inert and Tab stays inside it; the focus goes back where it was afterwards.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../core/texts';
import { isConfirmKey, useEscape } from './escape';
import { createStore, useStore } from './store';

type Close<T> = (value?: T) => void;

interface ModalEntry {
  id: number;
  render: (close: Close<unknown>) => ComponentChildren;
  dismissible: boolean;
  barrier: string;
  close: Close<unknown>;
  // What held the keyboard when the modal was asked for: the window goes inert before the
  // modal shows, which takes the focus away.
  opener: HTMLElement | null;
}

export interface ModalOptions {
  // A tap outside the content closes it (Escape always does).
  dismissible?: boolean;
  barrier?: string;
}

const modals = createStore<ModalEntry[]>([]);
let counter = 0;

export const barrierColor = 'var(--barrier)';

export function openModal<T>(render: (close: Close<T>) => ComponentChildren, options: ModalOptions = {}): Promise<T | undefined> {
  return new Promise((resolve) => {
    const id = ++counter;
    const close: Close<unknown> = (value) => {
      if (!modals.get().some((m) => m.id === id)) return;
      modals.set(modals.get().filter((m) => m.id !== id));
      resolve(value as T | undefined);
    };
    const entry: ModalEntry = {
      id,
      render: render as (close: Close<unknown>) => ComponentChildren,
      dismissible: options.dismissible ?? false,
      barrier: options.barrier ?? barrierColor,
      close,
      opener: document.activeElement as HTMLElement | null,
    };
    modals.set([...modals.get(), entry]);
  });
}

// Closes every modal without a value (the session starts anew).
export function closeAllModals() {
  for (const m of [...modals.get()].reverse()) m.close();
}

export const useModalsOpen = () => useStore(modals).length > 0;

const focusable =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Tab and Shift+Tab go round the focusable parts of `root` and never leave it.
export function keepTabInside(event: KeyboardEvent, root: HTMLElement | null) {
  if (event.key !== 'Tab' || !root) return;
  // (a radio group's unchosen rows are skipped by Tab: tabindex -1)
  const items = [...root.querySelectorAll<HTMLElement>(focusable)].filter((e) => e.offsetParent !== null && e.tabIndex >= 0);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const inside = items.includes(document.activeElement as HTMLElement);
  if (event.shiftKey && (document.activeElement === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

function ModalLayer({ entry, top }: { entry: ModalEntry; top: boolean }) {
  const layer = useRef<HTMLDivElement>(null);
  useEscape(() => entry.close(), top);

  useEffect(() => {
    const previous = entry.opener;
    const root = layer.current;
    if (root) {
      const first =
        root.querySelector<HTMLElement>('[data-autofocus]') ?? root.querySelector<HTMLElement>(focusable) ?? root;
      first.focus({ preventScroll: true });
      if (first !== root) first.scrollIntoView({ block: 'nearest' });
    }
    return () => {
      if (previous && previous.isConnected) previous.focus({ preventScroll: true });
    };
  }, []);

  return (
    <div
      ref={layer}
      class="modal-layer"
      style={{ background: entry.barrier }}
      tabIndex={-1}
      onKeyDown={(event) => keepTabInside(event, layer.current)}
      onClick={(event) => {
        if (event.target === layer.current && entry.dismissible) entry.close();
      }}
    >
      {entry.render(entry.close)}
    </div>
  );
}

export function ModalHost() {
  const entries = useStore(modals);
  return (
    <>
      {entries.map((entry, i) => (
        <ModalLayer key={entry.id} entry={entry} top={i === entries.length - 1} />
      ))}
    </>
  );
}

// ---- the sheet: the frame of every dialog ----

export interface SheetProps {
  title?: string;
  extras?: ComponentChildren;
  position?: 'bottom' | 'center';
  okText?: string;
  okDisabled?: boolean;
  onOk?: () => void;
  onCancel?: () => void;
  // Replaces the two buttons; null for none.
  footer?: ComponentChildren;
  class?: string;
  children?: ComponentChildren;
  // The confirm button takes the keyboard first (a question without fields).
  focusOk?: boolean;
  // What the dialog is called for assistive technology when it has no title.
  label?: string;
}

// A white card at most 365 pixels wide: a title row with its extras, the content, then "取消"
// and the confirm button. Enter in a one-line field of the content confirms.
export function Sheet(props: SheetProps) {
  const { title, position = 'bottom', okDisabled = false } = props;
  const onFieldKey = (event: KeyboardEvent) => {
    const target = event.target as HTMLElement;
    if (!isConfirmKey(event) || target.tagName !== 'INPUT' || okDisabled || !props.onOk) return;
    event.preventDefault();
    props.onOk();
  };
  return (
    <div
      class={`sheet ${position}${props.class ? ' ' + props.class : ''}`}
      role="dialog"
      aria-modal="true"
      aria-label={title || props.label || undefined}
      onKeyDown={onFieldKey}
    >
      {title ? (
        <div class="sheet-title">
          <h2>{title}</h2>
          <div class="sheet-extras">{props.extras}</div>
        </div>
      ) : (
        <div class="sheet-gap" />
      )}
      <div class="sheet-body">{props.children}</div>
      {props.footer !== undefined ? (
        props.footer && <div class="sheet-footer">{props.footer}</div>
      ) : (
        <div class="sheet-footer">
          <button type="button" class="sheet-button cancel" onClick={props.onCancel}>
            {t('取消')}
          </button>
          <button
            type="button"
            class="sheet-button ok"
            disabled={okDisabled}
            data-autofocus={props.focusOk ? '' : undefined}
            onClick={props.onOk}
          >
            {props.okText ?? t('确定')}
          </button>
        </div>
      )}
    </div>
  );
}

// A question with "取消" and "确定"; answers true on "确定".
export async function openConfirm(message: string): Promise<boolean> {
  const answer = await openModal<boolean>((close) => (
    <Sheet class="confirm-dialog" label={message} onOk={() => close(true)} onCancel={() => close(false)} focusOk>
      <p class="confirm-message">{message}</p>
    </Sheet>
  ));
  return answer === true;
}

export interface Choice<T> {
  name: string;
  value: T;
}

function ChoiceSheet<T>({ title, current, options, close }: { title: string; current: T; options: Choice<T>[]; close: Close<T> }) {
  const [chosen, setChosen] = useState(current);
  return (
    <Sheet title={title} class="choice-dialog" onOk={() => close(chosen)} onCancel={() => close()}>
      <RadioList options={options} chosen={chosen} onChoose={setChosen} label={title} />
    </Sheet>
  );
}

// Rows with radio marks; arrows move the choice as in any radio group.
export function RadioList<T>({
  options,
  chosen,
  onChoose,
  label,
  render,
}: {
  options: Choice<T>[];
  chosen: T;
  onChoose: (value: T) => void;
  label: string;
  render?: (option: Choice<T>) => ComponentChildren;
}) {
  const list = useRef<HTMLDivElement>(null);
  const move = (event: KeyboardEvent, index: number) => {
    const step = event.key === 'ArrowDown' || event.key === 'ArrowRight' ? 1 : event.key === 'ArrowUp' || event.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    event.preventDefault();
    const next = (index + step + options.length) % options.length;
    onChoose(options[next].value);
    list.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
  };
  const chosenIndex = Math.max(0, options.findIndex((o) => o.value === chosen));
  return (
    <div class="radio-list" role="radiogroup" aria-label={label} ref={list}>
      {options.map((option, i) => (
        <button
          type="button"
          role="radio"
          key={String(option.value)}
          class="radio-row"
          aria-checked={option.value === chosen}
          tabIndex={i === chosenIndex ? 0 : -1}
          data-autofocus={i === chosenIndex ? '' : undefined}
          onClick={() => onChoose(option.value)}
          onKeyDown={(event) => move(event, i)}
        >
          {render ? render(option) : <span class="radio-name">{option.name}</span>}
          <span class="radio-mark" aria-hidden="true" />
        </button>
      ))}
    </div>
  );
}

export function openChoice<T>(title: string, current: T, options: Choice<T>[]): Promise<T | undefined> {
  return openModal<T>((close) => <ChoiceSheet title={title} current={current} options={options} close={close} />);
}
