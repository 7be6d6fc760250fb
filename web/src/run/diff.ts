// The "Diff" button: one statement run on two saved connections at once, the
// first result sets compared, the rows only one side has shown in two
// read-only grids. The runs stay out of the history and leave the results
// pane alone.

import { backendApi } from '../bridge';
import type { ConnectionInfo } from '../common/records';
import { statementPreview } from '../common/plan';
import {
	defaultDiffSides, diffConnectionLabel, diffStatusText, runDiff, schemaMismatchText, type DiffRows, type DiffRun,
} from '../common/resultDiff';
import { failureText } from '../common/failures';
import { rowsText } from '../common/resultText';
import { byId, makeElement } from '../ui/dom';
import { renderResultGrid } from '../results/grid';
import { setStatus } from '../ui/status';
import { showToast } from '../ui/toast';
import { chosenRun } from './chosenRun';

type StatusSetter = (left: string, right?: string) => void;

/** What the open dialog compares: captured when it opened. */
let dialogState: { sql: string; connections: ConnectionInfo[]; setStatus: StatusSetter } | null = null;
let wired = false;

export async function showDiff(): Promise<void> {
	const chosen = chosenRun('Nothing to compare');
	if (!chosen) {
		return;
	}
	let connections: ConnectionInfo[];
	try {
		connections = await backendApi.listConnections();
	} catch (error) {
		showToast(`Could not list connections: ${failureText(error)}`);
		return;
	}
	if (connections.length < 2) {
		showToast('Diff needs at least two saved connections');
		return;
	}
	openDiffDialog(chosen.text, connections, chosen.connection.id, setStatus);
}

function fillSelect(select: HTMLSelectElement, connections: readonly ConnectionInfo[], chosen: string): void {
	select.replaceChildren(...connections.map(c => {
		const option = makeElement('option', undefined, diffConnectionLabel(c));
		option.value = c.id;
		return option;
	}));
	select.value = chosen;
}

function setRunButton(running: boolean): void {
	const button = byId<HTMLButtonElement>('diff-run');
	if (button) {
		button.disabled = running;
		button.textContent = running ? 'Running…' : 'Run diff';
	}
}

export function openDiffDialog(sql: string, connections: ConnectionInfo[], activeId: string | null, status: StatusSetter): void {
	const dialog = byId<HTMLDialogElement>('diff-dialog');
	const selectA = byId<HTMLSelectElement>('diff-conn-a');
	const selectB = byId<HTMLSelectElement>('diff-conn-b');
	if (!dialog || !selectA || !selectB) {
		return;
	}
	const [a, b] = defaultDiffSides(connections.map(c => c.id), activeId);
	fillSelect(selectA, connections, a);
	fillSelect(selectB, connections, b);
	byId('diff-statement')!.textContent = statementPreview(sql);
	byId('diff-error')!.replaceChildren();
	byId('diff-results')!.replaceChildren();
	dialogState = { sql, connections, setStatus: status };
	setRunButton(false);
	if (!wired) {
		wired = true;
		byId('diff-close')?.addEventListener('click', () => dialog.close());
		byId('diff-run')?.addEventListener('click', () => void runDiffFromDialog());
	}
	if (!dialog.open) {
		dialog.showModal();
	}
}

async function runDiffFromDialog(): Promise<void> {
	const state = dialogState;
	const idA = byId<HTMLSelectElement>('diff-conn-a')?.value ?? '';
	const idB = byId<HTMLSelectElement>('diff-conn-b')?.value ?? '';
	if (!state) {
		return;
	}
	if (idA === '' || idB === '') {
		showToast('Pick two connections to compare');
		return;
	}
	if (idA === idB) {
		showToast('Pick two different connections to compare');
		return;
	}
	const nameOf = (id: string) => state.connections.find(c => c.id === id)?.name ?? id;
	const nameA = nameOf(idA);
	const nameB = nameOf(idB);
	const errorBox = byId('diff-error')!;
	setRunButton(true);
	errorBox.replaceChildren();
	byId('diff-results')!.replaceChildren();
	state.setStatus(`Diffing on ${nameA} vs ${nameB}…`);
	try {
		const run = await runDiff(backendApi.executeQuery, idA, idB, state.sql);
		renderDiffReport(run, nameA, nameB);
		state.setStatus(`Diff: ${nameA} vs ${nameB}`, diffStatusText(run));
	} catch (error) {
		errorBox.textContent = `Diff failed: ${failureText(error)}`;
		state.setStatus('Diff failed');
	} finally {
		setRunButton(false);
	}
}

function diffSection(title: string, titleClass: string, rows: DiffRows): HTMLElement {
	const section = makeElement('div', `diff-section ${titleClass}`);
	const grid = makeElement('div', 'diff-grid');
	section.append(makeElement('h3', `diff-section-title ${titleClass}`, title), grid);
	// The grid renders once its container is in the page, so that it can size its row window.
	queueMicrotask(() => renderResultGrid(grid, { ...rows, messages: [] }));
	return section;
}

export function renderDiffReport(run: DiffRun, nameA: string, nameB: string): void {
	const box = byId('diff-results');
	if (!box) {
		return;
	}
	box.replaceChildren();
	for (const [label, name, side] of [['A', nameA, run.sideA], ['B', nameB, run.sideB]] as const) {
		if (!side.ok) {
			box.append(makeElement('div', 'diff-banner diff-banner-error', `${label} (${name}) failed: ${side.error ?? 'unknown error'}`));
		}
	}
	const report = run.report;
	if (!report) {
		return;
	}
	if (!report.columnsMatch) {
		box.append(makeElement('div', 'diff-banner diff-banner-warn', schemaMismatchText(report)));
	}
	box.append(makeElement('div', 'diff-summary', `A (${nameA}): ${rowsText(report.rowsA)} · B (${nameB}): ${rowsText(report.rowsB)}`));
	if (report.identical) {
		box.append(makeElement('div', 'diff-identical', `✓ Results are identical: ${rowsText(report.rowsA)}`));
		return;
	}
	box.append(
		diffSection(`Only in A — ${nameA} (${rowsText(report.onlyInA.rows.length)})`, 'diff-only-a', report.onlyInA),
		diffSection(`Only in B — ${nameB} (${rowsText(report.onlyInB.rows.length)})`, 'diff-only-b', report.onlyInB),
	);
}
