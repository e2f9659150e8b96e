/**
 * A tooltip fixed to the window rather than inside its anchor, so a
 * scrolling or clipping container cannot cut it off. Use as an action:
 * `use:fixedTooltip={'Text'}`.
 */

const GAP = 8;
const MARGIN = 8;

export function fixedTooltip(anchor: HTMLElement, initialText: string): { update(text: string): void; destroy(): void } {
	let text = initialText;
	let tip: HTMLElement | null = null;
	let frame = 0;

	function place(): void {
		if (!tip) return;
		const rect = anchor.getBoundingClientRect();
		const width = tip.offsetWidth;
		const height = tip.offsetHeight;
		const below = rect.bottom + GAP;
		const above = rect.top - GAP - height;
		const flip = below + height > window.innerHeight - MARGIN && above >= MARGIN;
		tip.classList.toggle('tooltip-fixed--above', flip);
		const left = Math.min(
			Math.max(rect.left + rect.width / 2 - width / 2, MARGIN),
			Math.max(MARGIN, window.innerWidth - MARGIN - width)
		);
		tip.style.top = `${flip ? above : below}px`;
		tip.style.left = `${left}px`;
	}

	function hide(): void {
		cancelAnimationFrame(frame);
		tip?.remove();
		tip = null;
		window.removeEventListener('scroll', hide, true);
		document.removeEventListener('click', hide, true);
	}

	function show(): void {
		if (text === '' || tip) return;
		tip = document.createElement('div');
		tip.className = 'tooltip-fixed';
		tip.setAttribute('role', 'tooltip');
		tip.textContent = text;
		document.body.append(tip);
		place();
		const shown = tip;
		frame = requestAnimationFrame(() => shown.classList.add('tooltip-fixed--visible'));
		window.addEventListener('scroll', hide, true);
		document.addEventListener('click', hide, true);
	}

	const hideOn = ['pointerleave', 'mousedown', 'click', 'blur'] as const;
	anchor.addEventListener('pointerenter', show);
	for (const type of hideOn) anchor.addEventListener(type, hide);

	return {
		update(next) {
			text = next;
			if (!tip) return;
			if (text === '') hide();
			else {
				tip.textContent = text;
				place();
			}
		},
		destroy() {
			hide();
			anchor.removeEventListener('pointerenter', show);
			for (const type of hideOn) anchor.removeEventListener(type, hide);
		}
	};
}
