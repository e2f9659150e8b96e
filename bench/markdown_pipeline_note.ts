/** The benchmark's note: every construct the pipeline handles, each section different. */

function section(n: number): string {
	const w = `s${n}`;
	const parts = [
		`## Section ${n}`,
		`Paragraph ${w} with *emphasis*, **strong**, \`code\`, a [link](https://example.com/${w}),\na wikilink [[Page ${w}#Part|label]], math $x_${n}^2$ and a note[^${w}].\nIt wraps over three lines and costs $5 and $6.`,
		`- item ${w} one\n- item ${w} two\n  - nested ${w}\n- item ${w} three`,
		`- [ ] task ${w}\n- [x] done ${w}`,
		`1. first ${w}\n2. second ${w}`,
		`> quote ${w}\n> over two lines`,
		`| Name ${w} | Count |\n|---|---:|\n| apples | ${n} |\n| pears | ${n + 1} |`,
		`| Task ${w} | Done |\n|---|---|\n| write | [x] |\n| test | [ ] |`,
		`\`\`\`js\nconst value${n} = ${n};\nconsole.log(value${n});\n\`\`\``,
		`\`\`\`mermaid\ngraph TD\n  A${n} --> B${n}\n\`\`\``,
		`$$\n\\int_0^${n} x\\,dx\n$$`,
		`\`\`\`data\ntype: bar\ntitle: Chart ${w}\ndata:\n  - label: A\n    value: ${n}\n\`\`\``,
		`<div class="box">\n  <p>Box ${w}</p>\n</div>`,
		`<!-- comment ${w} -->`,
		`Text with <span>inline html ${w}</span> in it.`,
		`[^${w}]: Footnote ${w}.`,
		'---'
	];
	return parts.join('\n\n');
}

/** A note of about `size` characters, every section different so nothing is ambiguous. */
export function generateNote(size: number): string {
	let text = '---\ntitle: Benchmark note\ntags: [bench]\n---\n\n# Benchmark\n';
	for (let n = 0; text.length < size; n++) text += `\n${section(n)}\n`;
	return text;
}
