/** Notes in canonical form that exercise the editor's own nodes; shared by the editor tests. */
export const EDITOR_NOTES: Record<string, string> = {
	'space-only code spans': 'A `` ` `` blank and ` ` here.\n',
	'image with a title and odd alt': 'An ![a \\[b\\] c](img/x%20y.png "The title") image.\n',
	'two comments in a row': 'Text <!-- a --><!-- b --> more.\n',
	'comment at a paragraph start': '<!-- lead --> text after.\n',
	'numbered task list with parenthesis': '3) [ ] third\n4) [x] fourth\n',
	'checkbox table with glyph markers': '| Task | Done |\n|---|---|\n| A | ☐ |\n| B | ☑ |\n',
	'link with a title beside a reference link': 'A [x](https://a.example "T") and [y][r].\n\n[r]: https://b.example\n',
	'footnote with a long label': 'Claim[^source-2024].\n\n[^source-2024]: Somewhere.\n',
	'wikilink to a heading only': 'See [[Note#Part]] now.\n',
	'display math inside a line': 'Here \\[x^2\\] inline.\n',
	'escapes beside formatting': '**bold \\* star** and \\_under\\_.\n',
	'code with formatting around it': 'Some **`bold code`** and *`em code`*.\n',
	'table with a hard break in a cell': '| a | b |\n|---|---|\n| one<br>two | x |\n',
	'ordered list nested in a bullet list': '- a\n  1) one\n  2) two\n- b\n',
	'data block of every kind': '```data\ntype: table\ncolumns:\n  - A\n  - B\nrows:\n  - - x\n    - 1\n```\n',
	'mermaid that does not parse': '```mermaid\nnot a diagram ((\n```\n'
};

