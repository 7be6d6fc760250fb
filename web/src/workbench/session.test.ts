import { beforeEach, describe, expect, test, vi } from 'vitest';

// The restore against a tab list of its own and a back end whose file reads
// settle when the test says, all of them in one go.

interface FakeTab { id: string; filePath: string | null; connection: null; text: string }

const held: { resolve: () => void; promise: Promise<void> } = { resolve: () => { }, promise: Promise.resolve() };

class FakeTabs {
	tabs: FakeTab[] = [];
	activeId: string | null = null;
	private counter = 0;
	get all(): FakeTab[] {
		return [...this.tabs];
	}
	get active(): FakeTab | null {
		return this.tabs.find(tab => tab.id === this.activeId) ?? null;
	}
	private create(text: string, filePath: string | null, activate: boolean): FakeTab {
		const tab = { id: `tab-${++this.counter}`, filePath, connection: null, text };
		this.tabs.push(tab);
		if (activate) {
			this.activeId = tab.id;
		}
		return tab;
	}
	openFileTab(path: string, text: string, activate = true): FakeTab {
		return this.tabs.find(tab => tab.filePath === path) ?? this.create(text, path, activate);
	}
	restoreScratchTab(text: string, activate = true): FakeTab {
		return this.create(text, null, activate);
	}
	focusTab(id: string): void {
		this.activeId = id;
	}
	markDirty(): void { }
	assignConnection(): void { }
}

let tabs = new FakeTabs();
let pendingReads = 0;
const stored = JSON.stringify({
	version: 1, savedAt: '2024-03-05T09:07:00.000Z', activeIndex: 1,
	tabs: [
		{ filePath: null, content: 'SELECT 3;', connectionId: null, truncated: false },
		{ filePath: '/srv/sql/stored.sql', content: 'SELECT 1;', connectionId: null, truncated: false },
	],
});

vi.mock('../bridge', () => ({
	backendApi: {
		readSession: async () => stored,
		listConnections: async () => [],
		readTextFile: async (path: string) => {
			pendingReads++;
			await held.promise;
			return `-- ${path}`;
		},
	},
}));
vi.mock('./state', () => ({ tabManager: () => tabs }));
vi.mock('../files/files', () => ({
	openFileText: (manager: FakeTabs, path: string, raw: string, activate = true) => manager.openFileTab(path, raw, activate),
	noteFileOnDisk: () => { },
	noteTextCut: () => { },
}));
vi.mock('../ui/toast', () => ({ showToast: () => { } }));
vi.mock('../ui/notice', () => ({ showNotice: () => { } }));
vi.mock('../ui/status', () => ({ showRestoring: () => { } }));

const { restoreSession } = await import('./session');
const { backendApi } = await import('../bridge');

beforeEach(() => {
	tabs = new FakeTabs();
	pendingReads = 0;
	held.promise = new Promise(done => { held.resolve = done; });
});

describe('a file the user opens while the restore reads a stored file', () => {
	// The user's read settles with the restore's, its tab opening a few
	// steps later: each number of steps lands it elsewhere in the restore's
	// opening of its own tab.
	test.each(Array.from({ length: 12 }, (_, steps) => steps))('stays the active tab, opened %i steps after the read', async steps => {
		const restore = restoreSession();
		// The restore waits on its file read now, and has made no tab yet: it makes them all in one step.
		await vi.waitFor(() => expect(pendingReads).toBe(1));
		expect(tabs.all).toEqual([]);
		const userOpen = (async () => {
			const raw = await backendApi.readTextFile('/srv/sql/mine.sql');
			for (let k = 0; k < steps; k++) {
				await null;
			}
			tabs.openFileTab('/srv/sql/mine.sql', raw);
		})();
		held.resolve();
		await Promise.all([restore, userOpen]);
		// The restored tabs in their stored order, before or after the user's as the reads settled.
		const paths = tabs.all.map(tab => tab.filePath);
		expect(paths.filter(path => path !== '/srv/sql/mine.sql')).toEqual([null, '/srv/sql/stored.sql']);
		expect(paths).toContain('/srv/sql/mine.sql');
		expect(tabs.active?.filePath).toBe('/srv/sql/mine.sql');
	});

	test('without the user, the stored active tab is the active one', async () => {
		const restore = restoreSession();
		held.resolve();
		await restore;
		expect(tabs.active?.filePath).toBe('/srv/sql/stored.sql');
	});
});
