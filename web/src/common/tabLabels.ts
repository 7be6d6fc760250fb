// The labels of the editor tabs, computed afresh at each drawing: a fixed
// title, else a file's name, else "Scratch", else the connection's name with
// a running count from the second tab of the same connection on.

import { baseName } from './paths';

export interface TabLabelSource {
	title: string | null;
	filePath: string | null;
	connection: { id: string; name: string } | null;
}

export function tabLabels(tabs: readonly TabLabelSource[]): string[] {
	const counts = new Map<string, number>();
	return tabs.map(tab => {
		if (tab.title !== null) {
			return tab.title;
		}
		if (tab.filePath) {
			return baseName(tab.filePath);
		}
		if (!tab.connection) {
			return 'Scratch';
		}
		const count = (counts.get(tab.connection.id) ?? 0) + 1;
		counts.set(tab.connection.id, count);
		return count === 1 ? tab.connection.name : `${tab.connection.name} (${count})`;
	});
}
