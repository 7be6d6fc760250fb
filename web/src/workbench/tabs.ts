// The editor tabs: each tab owns one text model and may be bound to a saved
// connection; one tab, or none, is active and shown in the editor. The tab
// manager keeps the ordered list, creates the five kinds of tab, binds and
// unbinds connections, feeds completion the active tab's schema, routines and
// kind, tracks unsaved changes and draws the tab bar.

import { normalizeColor } from '../common/colors';
import type { ConnectionInfo, DbKind, SchemaTable } from '../common/records';
import { boundTabHeader } from '../common/connectionForm';
import { tabLabels } from '../common/tabLabels';
import { confirmDialog } from '../ui/confirm';
import { onCompletionRequest, setCompletionKind, setCompletionRoutines, setCompletionSchema } from '../editor/completion';
import { byId, makeElement } from '../ui/dom';
import { listenListKeys } from '../ui/listKeys';
import { monaco } from '../editor/editor';
import { cachedRoutines, fetchRoutines, forgetRoutines } from '../editor/routines';
import { languageIdForKind } from '../editor/sqlLanguages';
import { tabKind, type QueryTab } from './queryTab';

const HINT_LINE = '-- Ctrl+Enter or Alt+Enter: run statement at cursor (or selection)';

let tabCounter = 0;

/** The colour of a tab's connection, or null. */
export function tabColor(tab: QueryTab): string | null {
	return tab.connection ? normalizeColor(tab.connection.color) : null;
}

export class TabManager {
	private tabs: QueryTab[] = [];
	private activeId: string | null = null;
	/** The active tab the strip was last scrolled to. */
	private shownActiveId: string | null = null;
	/** The latest routine load of each tab. */
	private readonly routineLoads = new Map<string, number>();
	/** Tabs whose last routine load failed or was cancelled: the next completion request there loads again. */
	private readonly routinesToRetry = new Set<string>();

	/** Called when anything the stored session or the folder explorer cares about changed. */
	onChanged: () => void = () => { };

	constructor(
		private readonly onSwitch: (tab: QueryTab | null) => void,
		private readonly onClose: (tab: QueryTab) => void,
	) {
		this.render();
		onCompletionRequest(() => this.retryRoutines());
	}

	private retryRoutines(): void {
		const tab = this.active;
		if (tab && this.routinesToRetry.delete(tab.id)) {
			this.loadRoutines(tab);
		}
	}

	get active(): QueryTab | null {
		return this.tabs.find(t => t.id === this.activeId) ?? null;
	}

	get all(): QueryTab[] {
		return [...this.tabs];
	}

	private find(id: string): QueryTab | undefined {
		return this.tabs.find(t => t.id === id);
	}

	/** A new tab at the strip's end; made the active one unless `activate` is false. */
	private create(text: string, fields: Partial<QueryTab> = {}, activate = true): QueryTab {
		const kind = fields.languageKind ?? fields.connection?.kind ?? null;
		const tab: QueryTab = {
			id: `tab-${++tabCounter}`,
			connection: null,
			schema: [],
			routines: [],
			model: monaco.editor.createModel(text, languageIdForKind(kind)),
			filePath: null,
			dirty: false,
			readOnly: false,
			title: null,
			transient: false,
			languageKind: null,
			...fields,
		};
		this.tabs.push(tab);
		this.render();
		if (activate) {
			this.focusTab(tab.id);
		}
		return tab;
	}

	openTab(profile: ConnectionInfo, schema: SchemaTable[]): QueryTab {
		const existing = this.tabs.find(t => t.connection?.id === profile.id);
		if (existing) {
			this.focusTab(existing.id);
			return existing;
		}
		return this.createBoundTab(profile, schema);
	}

	openNewTab(profile: ConnectionInfo, schema: SchemaTable[]): QueryTab {
		return this.createBoundTab(profile, schema);
	}

	createBoundTab(profile: ConnectionInfo, schema: SchemaTable[]): QueryTab {
		const text = `${boundTabHeader(profile)}\n${HINT_LINE}\nSELECT 1;\n`;
		const tab = this.create(text, { connection: profile, schema });
		this.loadRoutines(tab);
		return tab;
	}

	openScratchTab(): QueryTab {
		return this.create(`-- Scratch — pick a connection in the toolbar to run\n${HINT_LINE}\nSELECT 1;\n`);
	}

	/** A scratch tab with this text; `activate` false leaves the active tab and its caret as they are. */
	restoreScratchTab(text: string, activate = true): QueryTab {
		return this.create(text, {}, activate);
	}

	/** The tab of this file, made the active one unless `activate` is false; an open tab of the file is the one. */
	openFileTab(path: string, text: string, activate = true): QueryTab {
		const existing = this.tabs.find(t => t.filePath === path);
		if (existing) {
			if (activate) {
				this.focusTab(existing.id);
			}
			return existing;
		}
		return this.create(text, { filePath: path }, activate);
	}

	openDefinitionTab(title: string, text: string, kind: DbKind): QueryTab {
		return this.create(text, { readOnly: true, title, transient: true, languageKind: kind });
	}

	loadRoutines(tab: QueryTab): void {
		if (!tab.connection) {
			tab.routines = [];
			return;
		}
		const load = (this.routineLoads.get(tab.id) ?? 0) + 1;
		this.routineLoads.set(tab.id, load);
		this.routinesToRetry.delete(tab.id);
		const cached = cachedRoutines(tab.connection.id);
		if (cached) {
			tab.routines = cached;
			if (this.activeId === tab.id) {
				setCompletionRoutines(cached);
			}
			return;
		}
		const connectionId = tab.connection.id;
		void fetchRoutines(connectionId, tab.connection.kind).then(routines => {
			// A tab unbound, rebound or refreshed since then keeps what it has now.
			if (tab.connection?.id !== connectionId || this.routineLoads.get(tab.id) !== load) {
				return;
			}
			tab.routines = routines;
			if (cachedRoutines(connectionId) === null) {
				// Failed or cancelled (a Stop during the load): not kept, so ask again when completion is next wanted.
				this.routinesToRetry.add(tab.id);
			}
			if (this.activeId === tab.id) {
				setCompletionRoutines(routines);
			}
		});
	}

	refreshRoutines(tabId: string): void {
		const tab = this.find(tabId);
		if (!tab?.connection) {
			return;
		}
		forgetRoutines(tab.connection.id);
		this.loadRoutines(tab);
	}

	markSaved(tabId: string, path: string): void {
		const tab = this.find(tabId);
		if (!tab) {
			return;
		}
		tab.filePath = path;
		tab.dirty = false;
		this.render();
		this.onChanged();
	}

	markDirty(tabId: string): void {
		const tab = this.find(tabId);
		if (!tab || tab.dirty) {
			return;
		}
		tab.dirty = true;
		this.render();
		this.onChanged();
	}

	assignConnection(tabId: string, profile: ConnectionInfo, schema: SchemaTable[]): void {
		const tab = this.find(tabId);
		if (!tab) {
			return;
		}
		tab.connection = profile;
		tab.schema = schema;
		monaco.editor.setModelLanguage(tab.model, languageIdForKind(tabKind(tab)));
		if (this.activeId === tab.id) {
			setCompletionSchema(schema);
			setCompletionKind(profile.kind);
		}
		this.loadRoutines(tab);
		this.render();
		this.onChanged();
	}

	unbindConnection(connectionId: string): number {
		const activeUnbound = this.active?.connection?.id === connectionId;
		let unbound = 0;
		for (const tab of this.tabs) {
			if (tab.connection?.id === connectionId) {
				tab.connection = null;
				tab.schema = [];
				tab.routines = [];
				monaco.editor.setModelLanguage(tab.model, languageIdForKind(tabKind(tab)));
				unbound++;
			}
		}
		if (unbound > 0) {
			this.feedCompletion(this.active);
			forgetRoutines(connectionId);
			this.render();
			if (activeUnbound) {
				// The status bar, the connection picker and the run state follow
				// as they do when a tab is switched to.
				this.onSwitch(this.active);
			}
			this.onChanged();
		}
		return unbound;
	}

	private feedCompletion(tab: QueryTab | null): void {
		setCompletionSchema(tab ? tab.schema : null);
		setCompletionRoutines(tab ? tab.routines : null);
		setCompletionKind(tab?.connection?.kind ?? null);
	}

	focusTab(tabId: string): void {
		const tab = this.find(tabId) ?? null;
		this.activeId = tab ? tab.id : null;
		if (tab) {
			monaco.editor.setModelLanguage(tab.model, languageIdForKind(tabKind(tab)));
		}
		this.feedCompletion(tab);
		this.render();
		this.onSwitch(tab);
		this.onChanged();
	}

	/** Makes the tab `step` places after the active one active, round the strip's ends (negative: before it). */
	focusNeighbour(step: number): void {
		const count = this.tabs.length;
		if (count === 0) {
			return;
		}
		const index = this.tabs.findIndex(t => t.id === this.activeId);
		const next = index < 0 ? 0 : ((index + step) % count + count) % count;
		this.focusTab(this.tabs[next].id);
	}

	closeTab(tabId: string): void {
		const index = this.tabs.findIndex(t => t.id === tabId);
		if (index < 0) {
			return;
		}
		const [tab] = this.tabs.splice(index, 1);
		const wasActive = this.activeId === tab.id;
		tab.model.dispose();
		this.onClose(tab);
		if (wasActive) {
			const next = this.tabs[index] ?? this.tabs[this.tabs.length - 1] ?? null;
			this.activeId = next ? next.id : null;
			this.feedCompletion(next);
			this.onSwitch(next);
		}
		this.render();
		this.onChanged();
	}

	/** Closes a tab from the user's hand: one with unsaved changes asks first. Resolves true when closed. */
	async requestClose(tabId: string): Promise<boolean> {
		const index = this.tabs.findIndex(t => t.id === tabId);
		if (index < 0) {
			return false;
		}
		if (this.tabs[index].dirty) {
			const label = tabLabels(this.tabs)[index];
			if (!await confirmDialog(`Close "${label}" without saving?`, 'Close')) {
				return false;
			}
		}
		this.closeTab(tabId);
		return true;
	}

	findByConnection(connectionId: string, skipTabId?: string): QueryTab | undefined {
		return this.tabs.find(t => t.connection?.id === connectionId && t.id !== skipTabId);
	}

	updateSchema(tabId: string, schema: SchemaTable[]): void {
		const tab = this.find(tabId);
		if (!tab) {
			return;
		}
		tab.schema = schema;
		if (this.activeId === tab.id) {
			setCompletionSchema(schema);
		}
	}

	render(): void {
		const bar = byId('tabs');
		if (!bar) {
			return;
		}
		if (!keyedBars.has(bar)) {
			keyedBars.add(bar);
			bar.setAttribute('role', 'tablist');
			listenListKeys(bar, '.tab', 'row');
		}
		// A tab that has the focus keeps it through the new drawing.
		const focusedId = document.activeElement instanceof HTMLElement && bar.contains(document.activeElement)
			? document.activeElement.closest<HTMLElement>('.tab')?.dataset.tabId : undefined;
		const labels = tabLabels(this.tabs);
		const items = this.tabs.map((tab, index) => {
			const item = makeElement('div', tab.id === this.activeId ? 'tab active' : 'tab');
			item.dataset.tabId = tab.id;
			item.tabIndex = 0;
			item.setAttribute('role', 'tab');
			item.setAttribute('aria-selected', String(tab.id === this.activeId));
			const color = tabColor(tab);
			if (color && tab.id === this.activeId) {
				item.style.boxShadow = `inset 0 3px 0 ${color}`;
			}
			const dot = makeElement('span', 'tab-dot');
			if (color) {
				dot.style.background = color;
			}
			const label = makeElement('span', 'tab-label', `${tab.dirty ? '• ' : ''}${labels[index]}`);
			label.title = tab.filePath ?? '';
			const close = makeElement('button', 'tab-close', '×');
			close.title = 'Close tab';
			close.addEventListener('click', event => {
				event.stopPropagation();
				void this.requestClose(tab.id);
			});
			close.addEventListener('dblclick', event => event.stopPropagation());
			item.append(dot, label, close);
			item.addEventListener('click', () => this.focusTab(tab.id));
			item.addEventListener('dblclick', () => void this.requestClose(tab.id));
			return item;
		});
		bar.replaceChildren(...items);
		if (focusedId !== undefined) {
			items.find(item => item.dataset.tabId === focusedId)?.focus();
		}
		const active = this.tabs.findIndex(tab => tab.id === this.activeId);
		// The window's title names the active tab, with its unsaved mark.
		document.title = active < 0 ? 'Ostrafel' : `${this.tabs[active].dirty ? '• ' : ''}${labels[active]} — Ostrafel`;
		// A tab that becomes the active one is brought into view, at the strip's end as anywhere.
		if (this.activeId !== this.shownActiveId) {
			this.shownActiveId = this.activeId;
			bar.querySelector<HTMLElement>('.tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
		}
	}
}

/** The tab strips whose keys are listened to. */
const keyedBars = new WeakSet<HTMLElement>();
