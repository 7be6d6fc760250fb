// The "Show plan" button: the estimated plan of the selection, or of the
// statement at the caret, in the plan dialog. SQL Server's plan comes from
// the back end's showplan run (the statement is only compiled); PostgreSQL's
// from EXPLAIN (FORMAT JSON), which the server refuses to combine with a
// second statement, so nothing else in the text runs.

import { backendApi } from '../bridge';
import { fetchEstimatedPlan, planMetaText, type EstimatedPlan } from '../common/plan';
import { failureText } from '../common/failures';
import type { ConnectionInfo, DbKind } from '../common/records';
import { activeConnectionKind } from '../workbench/state';
import { byId, makeElement } from '../ui/dom';
import { setStatus } from '../ui/status';
import { showToast } from '../ui/toast';
import { chosenRun } from './chosenRun';
import { PlanOperatorList, operatorBlock } from './planOperators';

const PLAN_BUTTON_TITLE = 'Show the estimated execution plan for the selection, or the statement at the cursor. Never executes the statement.';
const NO_PLANS = 'Execution plans are only supported for SQL Server and PostgreSQL';

/** Whether a plan is being fetched: the button waits for it. */
let planning = false;

function hasPlans(kind: DbKind): boolean {
	return kind === 'sqlserver' || kind === 'postgres';
}

/** Show plan as the active tab has it: off while a plan is fetched, and on a connection whose kind has no plans (its title says why). */
export function updatePlanButton(): void {
	const button = byId<HTMLButtonElement>('plan-btn');
	if (!button) {
		return;
	}
	const kind = activeConnectionKind();
	const without = kind !== null && !hasPlans(kind);
	button.disabled = planning || without;
	button.title = without ? NO_PLANS : PLAN_BUTTON_TITLE;
}

function setPlanButton(fetching: boolean): void {
	planning = fetching;
	updatePlanButton();
}

function planRefusal(connection: ConnectionInfo): string | null {
	return hasPlans(connection.kind) ? null : NO_PLANS;
}

export async function showPlan(): Promise<void> {
	const chosen = chosenRun('Nothing to plan', planRefusal);
	if (!chosen) {
		return;
	}
	const { connection, text } = chosen;
	setStatus(`Fetching estimated plan on ${connection.name}…`);
	setPlanButton(true);
	try {
		const executor = connection.kind === 'sqlserver' ? backendApi.executeShowplan : backendApi.executeQuery;
		const plan = await fetchEstimatedPlan(executor, connection.kind, connection.id, text);
		renderPlan(plan);
		const count = plan.operators.length;
		setStatus(`${connection.username}@${connection.host}/${connection.database}`, `plan: ${count} ${count === 1 ? 'operator' : 'operators'}`);
	} catch (error) {
		showToast(`Plan failed: ${failureText(error)}`);
		setStatus(`Error on ${connection.name}`);
	} finally {
		setPlanButton(false);
	}
}

let closeWired = false;
let operatorList: PlanOperatorList | null = null;
let shownPlan: EstimatedPlan | null = null;

/** The texts of the shown plan's operator `index` (counted from the end when negative) as its block reads them. */
export function shownOperatorTexts(index: number): { name: string; cost: string; detail: string } | null {
	const op = shownPlan?.operators.at(index);
	if (!op) {
		return null;
	}
	const text = (block: HTMLElement, name: string) => block.querySelector(name)?.textContent ?? '';
	const block = operatorBlock(op);
	return { name: text(block, '.plan-op-name'), cost: text(block, '.plan-op-cost'), detail: text(block, '.plan-op-detail') };
}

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
	shownPlan = plan;
	operatorList ??= new PlanOperatorList(operators);
	operatorList.show(plan.operators);
	warnings.replaceChildren(...plan.warnings.map(w => makeElement('div', 'plan-warning', w)));
	warnings.hidden = plan.warnings.length === 0;
	if (!closeWired) {
		closeWired = true;
		byId('plan-close')?.addEventListener('click', () => dialog.close());
	}
	if (!dialog.open) {
		dialog.showModal();
	}
	// A long plan's blocks in view, now that the dialog is laid out.
	operatorList.draw();
}
