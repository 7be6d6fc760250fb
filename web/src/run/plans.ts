// The "Show plan" button: the estimated plan of the selection, or of the
// statement at the caret, in the plan dialog. SQL Server's plan comes from
// the back end's showplan run (the statement is only compiled); PostgreSQL's
// from EXPLAIN (FORMAT JSON), which the server refuses to combine with a
// second statement, so nothing else in the text runs.

import { backendApi, isQueryFailure } from '../bridge';
import {
	fetchEstimatedPlan, formatCostPercent, operatorDetailText, planMetaText, type EstimatedPlan,
} from '../common/plan';
import { failureText } from '../common/runs';
import { byId, makeElement } from '../ui/dom';
import { setStatus } from '../ui/status';
import { showToast } from '../ui/toast';
import { chosenText, currentEditor, tabManager } from '../workbench/state';

function setPlanButton(disabled: boolean): void {
	const button = byId<HTMLButtonElement>('plan-btn');
	if (button) {
		button.disabled = disabled;
	}
}

export async function showPlan(): Promise<void> {
	const tab = tabManager().active;
	if (!tab || !currentEditor()) {
		return;
	}
	const connection = tab.connection;
	if (!connection) {
		showToast('Pick a connection first (toolbar dropdown)');
		return;
	}
	if (connection.kind !== 'sqlserver' && connection.kind !== 'postgres') {
		showToast('Execution plans are only supported for SQL Server and PostgreSQL');
		return;
	}
	const text = chosenText();
	if (text === null || text.trim() === '') {
		showToast('Nothing to plan');
		return;
	}
	setStatus(`Fetching estimated plan on ${connection.name}…`);
	setPlanButton(true);
	try {
		const executor = connection.kind === 'sqlserver' ? backendApi.executeShowplan : backendApi.executeQuery;
		const plan = await fetchEstimatedPlan(executor, connection.kind, connection.id, text);
		renderPlan(plan);
		setStatus(`${connection.username}@${connection.host}/${connection.database}`, `plan: ${plan.operators.length} operators`);
	} catch (error) {
		// An SQL error in the reply reads as the server's own text.
		showToast(`Plan failed: ${isQueryFailure(error) ? error.message : failureText(error)}`);
		setStatus(`Error on ${connection.name}`);
	} finally {
		setPlanButton(false);
	}
}

function operatorBlock(op: EstimatedPlan['operators'][number]): HTMLElement {
	const block = makeElement('div', op.isTop ? 'plan-op plan-op-top' : 'plan-op');
	const head = makeElement('div', 'plan-op-head');
	head.append(
		makeElement('span', 'plan-op-name', op.isTop ? `⚠ ${op.name}` : op.name),
		makeElement('span', 'plan-op-cost', formatCostPercent(op.costPct)),
	);
	const bar = makeElement('div', 'plan-bar');
	const fill = makeElement('div', 'plan-bar-fill');
	fill.style.width = `${Math.min(100, Math.max(0, op.costPct))}%`;
	bar.append(fill);
	block.append(head, bar, makeElement('div', 'plan-op-detail', operatorDetailText(op)));
	return block;
}

let closeWired = false;

export function renderPlan(plan: EstimatedPlan): void {
	const dialog = byId<HTMLDialogElement>('plan-dialog');
	const statement = byId('plan-statement');
	const meta = byId('plan-meta');
	const operators = byId('plan-operators');
	const warnings = byId('plan-warnings');
	if (!dialog || !statement || !meta || !operators || !warnings) {
		return;
	}
	statement.textContent = plan.statement;
	meta.textContent = planMetaText(plan);
	operators.replaceChildren(...(plan.operators.length
		? plan.operators.map(operatorBlock)
		: [makeElement('div', 'plan-empty', 'No operators in this plan.')]));
	warnings.replaceChildren(...plan.warnings.map(w => makeElement('div', 'plan-warning', w)));
	warnings.hidden = plan.warnings.length === 0;
	if (!closeWired) {
		closeWired = true;
		byId('plan-close')?.addEventListener('click', () => dialog.close());
	}
	if (!dialog.open) {
		dialog.showModal();
	}
}
