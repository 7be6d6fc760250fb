// The plan dialog's operator list. A plan of a few hundred operators is drawn
// whole. A longer one is drawn only where it is in view, plus a view's height
// above and below, with spacers that hold the place of the rest: laying out
// tens of thousands of blocks at once would hold the window for seconds.
// Nothing of it is out of the user's reach: scrolling draws the blocks that come
// into view, a selection keeps the blocks it starts and ends in, and copying a
// selection that reaches past the drawn blocks draws every block it covers
// first, so the copied text is that of the whole list.

import { BlockPlaces, wrappedLineCount } from '../common/blockWindow';
import { formatCostPercent, operatorDetailText, type PlanOperator } from '../common/plan';
import { makeElement } from '../ui/dom';

// Plans up to this many operators are drawn whole.
const DRAW_ALL_OPERATORS = 300;
// Blocks drawn before the list can be measured (the dialog not shown yet).
const FIRST_BLOCKS = 40;
// Passes of drawing and measuring until the drawn blocks cover the view.
const MAX_PASSES = 4;

let blockTemplate: HTMLElement | null = null;

/** An operator's block: a copy of one built once (a big plan has thousands), its texts and bar filled in. */
export function operatorBlock(op: PlanOperator): HTMLElement {
	if (!blockTemplate) {
		blockTemplate = makeElement('div', 'plan-op');
		const head = makeElement('div', 'plan-op-head');
		head.append(makeElement('span', 'plan-op-name', ''), makeElement('span', 'plan-op-cost', ''));
		const bar = makeElement('div', 'plan-bar');
		bar.append(makeElement('div', 'plan-bar-fill'));
		blockTemplate.append(head, bar, makeElement('div', 'plan-op-detail', ''));
	}
	const block = blockTemplate.cloneNode(true) as HTMLElement;
	if (op.isTop) {
		block.classList.add('plan-op-top');
	}
	const [head, bar, detail] = block.children as unknown as [HTMLElement, HTMLElement, HTMLElement];
	head.children[0].textContent = op.isTop ? `⚠ ${op.name}` : op.name;
	head.children[1].textContent = formatCostPercent(op.costPct);
	(bar.firstElementChild as HTMLElement).style.width = `${Math.min(100, Math.max(0, op.costPct))}%`;
	detail.textContent = operatorDetailText(op);
	return block;
}

const ASCII_TEXT = /^[\x20-\x7e]*$/;

/**
 * Each block's height before it is drawn, from its texts: the texts that fit on one line (most)
 * give the height of the block drawn as `sample`, less its extra lines; a longer text adds the
 * lines it wraps onto. Exact estimates keep the list from correcting its scroll position while it
 * is being scrolled (which would stop a scroll the browser animates).
 */
function heightEstimate(operators: readonly PlanOperator[], sampleIndex: number, sample: HTMLElement): (index: number) => number {
	const [head, , detail] = sample.children as unknown as [HTMLElement, HTMLElement, HTMLElement];
	const [name, cost] = head.children as unknown as [HTMLElement, HTMLElement];
	const measurer = (element: HTMLElement, weight?: string) => {
		const style = getComputedStyle(element);
		const context = document.createElement('canvas').getContext('2d');
		if (!context) {
			return (piece: string) => piece.length * parseFloat(style.fontSize);
		}
		context.font = `${style.fontStyle} ${weight ?? style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
		return (piece: string) => context.measureText(piece).width;
	};
	const sampleName = measurer(name);
	const nameWidth = measurer(name, 'normal');
	const costWidth = measurer(cost);
	const detailWidth = measurer(detail);
	const headGap = parseFloat(getComputedStyle(head).columnGap) || 0;
	const headSpace = head.getBoundingClientRect().width - headGap;
	const detailSpace = detail.getBoundingClientRect().width;
	const widest = (width: (piece: string) => number) => Math.max(...['M', 'W', '@', '%', 'm', 'w'].map(width));
	const widestName = widest(nameWidth);
	const widestCost = widest(costWidth);
	const widestDetail = widest(detailWidth);
	const nameLines = (text: string, costText: string, width: (piece: string) => number) =>
		wrappedLineCount(text, headSpace - costWidth(costText), width);
	const sampleOp = operators[sampleIndex];
	const sampleNameLines = nameLines(name.textContent ?? '', cost.textContent ?? '', sampleName);
	const sampleDetailLines = wrappedLineCount(detail.textContent ?? '', detailSpace, detailWidth);
	const nameLine = name.getBoundingClientRect().height / sampleNameLines;
	const detailLine = detail.getBoundingClientRect().height / sampleDetailLines;
	const sampleHeight = sample.getBoundingClientRect().height;
	const oneLine = sampleHeight - (sampleNameLines - 1) * nameLine - (sampleDetailLines - 1) * detailLine;
	return index => {
		const op = operators[index];
		if (op === sampleOp) {
			return sampleHeight;
		}
		const shownName = op.isTop ? `⚠ ${op.name}` : op.name;
		// A text surely on one line needs no measuring: even at its widest letters it fits (the detail's
		// numbers and separators take at most 60 characters).
		const nameOnOneLine = ASCII_TEXT.test(shownName) && shownName.length * widestName + 6 * widestCost <= headSpace;
		const detailOnOneLine = ASCII_TEXT.test(op.detail) && (op.detail.length + 60) * widestDetail <= detailSpace;
		const extraName = nameOnOneLine ? 0 : nameLines(shownName, formatCostPercent(op.costPct), nameWidth) - 1;
		const extraDetail = detailOnOneLine ? 0 : wrappedLineCount(operatorDetailText(op), detailSpace, detailWidth) - 1;
		return oneLine + extraName * nameLine + extraDetail * detailLine;
	};
}

/** A spacer holds the place of operators from..to (exclusive), which are not drawn. */
interface Spacer {
	element: HTMLElement;
	from: number;
	to: number;
}

/** A long plan's operators and the part of them drawn. */
interface DrawnPart {
	operators: readonly PlanOperator[];
	/** Null until the list has been laid out once. */
	places: BlockPlaces | null;
	/** The drawn blocks by operator index. */
	drawn: Map<number, HTMLElement>;
	spacers: Spacer[];
	/** The list's width the heights were measured at. */
	width: number;
}

export class PlanOperatorList {
	private part: DrawnPart | null = null;
	private drawPending = false;
	private restorePending = false;

	constructor(private readonly list: HTMLElement) {
		list.addEventListener('scroll', () => this.scheduleDraw());
		new ResizeObserver(() => this.scheduleDraw()).observe(list);
		document.addEventListener('copy', () => this.drawCopiedBlocks(), true);
	}

	show(operators: readonly PlanOperator[]): void {
		this.part = null;
		this.restorePending = false;
		if (operators.length <= DRAW_ALL_OPERATORS) {
			this.list.replaceChildren(...(operators.length
				? operators.map(operatorBlock)
				: [makeElement('div', 'plan-empty', 'No operators in this plan.')]));
			return;
		}
		this.part = { operators, places: null, drawn: new Map(), spacers: [], width: 0 };
		this.list.replaceChildren();
		this.draw();
	}

	/** The blocks in view are drawn again at the next frame. */
	private scheduleDraw(): void {
		if (!this.part || this.drawPending) {
			return;
		}
		this.drawPending = true;
		requestAnimationFrame(() => {
			this.drawPending = false;
			this.draw();
		});
	}

	/** Draws the blocks that reach into the view (and a view's height around it), measuring each as it is drawn. */
	draw(): void {
		const part = this.part;
		if (!part || this.restorePending) {
			return;
		}
		const count = part.operators.length;
		const view = this.list.clientHeight;
		if (view === 0) {
			// Not laid out (the dialog is closed): the first blocks, measured once shown.
			if (part.drawn.size === 0) {
				this.drawBlocks(part, range(0, Math.min(count, FIRST_BLOCKS)), null);
			}
			return;
		}
		const width = this.list.clientWidth;
		if (!part.places) {
			// A plan just shown starts at its first operator.
			this.list.scrollTop = 0;
			if (part.drawn.size === 0) {
				this.drawBlocks(part, [0], null);
			}
			const gap = parseFloat(getComputedStyle(this.list).rowGap) || 0;
			const [index, sample] = part.drawn.entries().next().value as [number, HTMLElement];
			part.places = new BlockPlaces(count, gap, heightEstimate(part.operators, index, sample));
			part.width = width;
			this.sizeSpacers(part, part.places);
		} else if (width !== part.width) {
			// Texts wrap anew at another width: every height is estimated and measured again.
			const [index, sample] = part.drawn.entries().next().value as [number, HTMLElement];
			part.places.forget(heightEstimate(part.operators, index, sample));
			part.width = width;
			this.sizeSpacers(part, part.places);
		}
		const places = part.places;
		for (let pass = 0; pass < MAX_PASSES; pass++) {
			const scroll = this.list.scrollTop;
			const atEnd = scroll > 0 && scroll + view >= this.list.scrollHeight - 1;
			// The block at the top of the view stays where it is while the heights above it are corrected.
			const anchor = places.indexAt(scroll);
			const anchorOffset = places.top(anchor) - scroll;
			const inView = places.rangeInView(scroll, view, view);
			const wanted = range(inView.start, inView.end);
			for (const index of this.selectedBlocks(part)) {
				if (index < inView.start || index >= inView.end) {
					wanted.push(index);
				}
			}
			wanted.sort((a, b) => a - b);
			const moved = wanted.length !== part.drawn.size || wanted.some(i => !part.drawn.has(i));
			if (moved) {
				this.drawBlocks(part, wanted, places);
			}
			let changed = false;
			for (const [index, block] of part.drawn) {
				if (!places.isMeasured(index)) {
					changed = places.setHeight(index, block.getBoundingClientRect().height) || changed;
				}
			}
			if (!changed) {
				if (!moved) {
					return;
				}
				continue;
			}
			this.sizeSpacers(part, places);
			this.list.scrollTop = atEnd ? this.list.scrollHeight : places.top(anchor) - anchorOffset;
		}
	}

	/**
	 * Makes the blocks of `wanted` (ascending) the drawn ones, with a spacer for each run of operators
	 * between them. Blocks already drawn stay in place, untouched: a selection may start or end in one.
	 */
	private drawBlocks(part: DrawnPart, wanted: readonly number[], places: BlockPlaces | null): void {
		for (const s of part.spacers) {
			s.element.remove();
		}
		part.spacers = [];
		const wantedSet = new Set(wanted);
		for (const [index, block] of part.drawn) {
			if (!wantedSet.has(index)) {
				block.remove();
				part.drawn.delete(index);
			}
		}
		const kept = wanted.filter(i => part.drawn.has(i)).map(i => part.drawn.get(i)!);
		let next = 0;
		let previous = -1;
		const placeSpacer = (from: number, to: number, before: HTMLElement | null) => {
			const element = makeElement('div', 'plan-spacer');
			element.setAttribute('aria-hidden', 'true');
			this.list.insertBefore(element, before);
			part.spacers.push({ element, from, to });
		};
		for (const index of wanted) {
			const block = part.drawn.get(index);
			if (block) {
				if (index > previous + 1) {
					placeSpacer(previous + 1, index, block);
				}
				next++;
			} else {
				const before = kept[next] ?? null;
				if (index > previous + 1) {
					placeSpacer(previous + 1, index, before);
				}
				const created = operatorBlock(part.operators[index]);
				this.list.insertBefore(created, before);
				part.drawn.set(index, created);
			}
			previous = index;
		}
		if (previous < part.operators.length - 1) {
			placeSpacer(previous + 1, part.operators.length, null);
		}
		if (places) {
			this.sizeSpacers(part, places);
		}
	}

	/** A spacer is as high as the blocks it stands for and the gaps between and after them, less the one gap the list adds. */
	private sizeSpacers(part: DrawnPart, places: BlockPlaces): void {
		for (const s of part.spacers) {
			s.element.style.height = `${places.top(s.to) - places.top(s.from) - places.gap}px`;
		}
	}

	/** The drawn blocks the selection starts or ends in: they stay drawn while it lasts. */
	private selectedBlocks(part: DrawnPart): number[] {
		const selection = document.getSelection();
		const found: number[] = [];
		if (!selection || selection.rangeCount === 0) {
			return found;
		}
		for (const node of [selection.anchorNode, selection.focusNode]) {
			const element = node instanceof Element ? node : node?.parentElement;
			const block = element && this.list.contains(element) ? element.closest('.plan-op') : null;
			for (const [index, drawn] of block ? part.drawn : []) {
				if (drawn === block && !found.includes(index)) {
					found.push(index);
				}
			}
		}
		return found;
	}

	/**
	 * Before a copy: each spacer the selection reaches over is replaced by the blocks it stands for, so
	 * that the browser copies the texts of every block selected. The list is drawn as before once the
	 * copy is done.
	 */
	private drawCopiedBlocks(): void {
		const part = this.part;
		const selection = document.getSelection();
		if (!part || this.restorePending || !selection || selection.rangeCount === 0) {
			return;
		}
		const range = selection.getRangeAt(0);
		const covered = part.spacers.filter(s => range.intersectsNode(s.element));
		if (covered.length === 0) {
			return;
		}
		const scroll = this.list.scrollTop;
		const drawnBefore = [...part.drawn.keys()].sort((a, b) => a - b);
		// The first block drawn at or below the view's top stays where it is on the screen.
		const anchor = [...part.drawn.values()].find(block => block.getBoundingClientRect().bottom > this.list.getBoundingClientRect().top);
		const anchorTop = anchor?.getBoundingClientRect().top ?? 0;
		for (const s of covered) {
			const blocks: HTMLElement[] = [];
			for (let i = s.from; i < s.to; i++) {
				const block = operatorBlock(part.operators[i]);
				part.drawn.set(i, block);
				blocks.push(block);
			}
			s.element.replaceWith(...blocks);
		}
		part.spacers = part.spacers.filter(s => !covered.includes(s));
		if (anchor) {
			this.list.scrollTop += anchor.getBoundingClientRect().top - anchorTop;
		}
		this.restorePending = true;
		setTimeout(() => {
			if (this.part !== part) {
				return;
			}
			this.restorePending = false;
			// Back to the blocks drawn before, between spacers, before anything is measured.
			this.drawBlocks(part, drawnBefore, part.places);
			this.list.scrollTop = scroll;
			this.draw();
		}, 0);
	}
}

function range(start: number, end: number): number[] {
	return Array.from({ length: Math.max(0, end - start) }, (_, i) => start + i);
}
