// Small DOM helpers: finding and making elements, the text-input test used by
// the global keys, and listeners that can be undone. Page text always goes in
// as text content, never as markup.

export function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
	return document.getElementById(id) as T | null;
}

/** A new element; the class is set only when given, the text only when given (an empty text is set). */
export function makeElement<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
	const element = document.createElement(tag);
	if (className) {
		element.className = className;
	}
	if (text !== undefined) {
		element.textContent = text;
	}
	return element;
}

/** True for inputs, text areas, selects and content-editable elements. */
export function isTextInput(target: EventTarget | null): boolean {
	if (!(target instanceof HTMLElement)) {
		return false;
	}
	return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT' || target.isContentEditable;
}

/** Something that must be undone: a listener, a timer, a subscription. */
export interface Disposable {
	dispose(): void;
}

export function listen<K extends keyof HTMLElementEventMap>(target: HTMLElement | Document | Window, type: K,
	handler: (event: HTMLElementEventMap[K]) => void, options?: AddEventListenerOptions | boolean): Disposable {
	target.addEventListener(type, handler as EventListener, options);
	return { dispose: () => target.removeEventListener(type, handler as EventListener, options) };
}
