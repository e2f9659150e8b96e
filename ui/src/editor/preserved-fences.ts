/**
 * In the editor a diagram or math fence is a locked chip, because the editor
 * cannot hold it without loss. Reading mode should draw it instead: each
 * chip whose sources are all such fences becomes `pre > code.language-…`
 * blocks with the fence's inner text, which the diagram and math renderers
 * then pick up. Built with DOM calls and `textContent`; the sources are never
 * parsed as markup.
 */
import { preservedBlockInner, preservedBlockKind } from '../markdown';

const DRAWN_KINDS: Record<string, 'mermaid' | 'math'> = { mermaid: 'mermaid', math: 'math', katex: 'math' };

/**
 * Replaces preserved-block chips of diagram and math fences in `root` by
 * static code blocks marked `data-durable-fence`. `blocks` maps the chip ids
 * to their sources. Answers how many chips were replaced.
 */
export function expandPreservedFences(root: ParentNode, blocks: ReadonlyMap<number, string>): number {
	let replaced = 0;
	for (const chip of [...root.querySelectorAll('[data-durable-block][data-token-ids]')]) {
		const ids = (chip.getAttribute('data-token-ids') ?? '').split(',').map((id) => Number(id.trim()));
		const sources = ids.map((id) => (Number.isInteger(id) ? blocks.get(id) : undefined));
		if (!sources.length || sources.some((s) => s === undefined)) continue;
		const kinds = (sources as string[]).map((s) => DRAWN_KINDS[preservedBlockKind(s)]);
		if (kinds.some((k) => k === undefined)) continue;
		const doc = chip.ownerDocument;
		const pres = (sources as string[]).map((source, i) => {
			const pre = doc.createElement('pre');
			pre.setAttribute('data-durable-fence', '');
			const code = doc.createElement('code');
			code.className = `language-${kinds[i] as string}`;
			code.textContent = preservedBlockInner(source);
			pre.append(code);
			return pre;
		});
		chip.replaceWith(...pres);
		replaced++;
	}
	return replaced;
}
