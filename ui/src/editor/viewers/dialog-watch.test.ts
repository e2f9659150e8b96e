import { describe, expect, it } from 'vitest';
import { watchDialogOpening } from './dialog-watch';

describe('hearing a dialog open', () => {
	it.each([
		['a modal dialog', '<div aria-modal="true"><button>OK</button></div>', true],
		['an alert dialog', '<div role="alertdialog"><input></div>', true],
		['a native dialog', '<dialog open><button>OK</button></dialog>', true],
		['the page itself', '<div role="search"><input></div>', false]
	])('%s taking the focus: %s', (_name, html, heard) => {
		document.body.innerHTML = html;
		let opened = 0;
		const stop = watchDialogOpening(document, () => opened++);
		(document.body.querySelector('button, input') as HTMLElement).focus();
		expect(opened).toBe(heard ? 1 : 0);
		stop();
		(document.body.querySelector('button, input') as HTMLElement).blur();
		(document.body.querySelector('button, input') as HTMLElement).focus();
		expect(opened).toBe(heard ? 1 : 0);
	});
});
