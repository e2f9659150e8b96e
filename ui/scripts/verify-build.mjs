// Checks the desktop build for what the host relies on, and writes the CSP
// hashes of index.html's inline scripts for the host to put in script-src.
//
// The page runs under `default-src 'self'` from the host's app:// scheme, so
// anything it would fetch from elsewhere is a bug that only shows up as a
// blank or broken window. Better to fail the build.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';

const root = new URL(`../${process.env.PELLIMAR_UI_OUT || 'build-desktop'}/`, import.meta.url).pathname;
const problems = [];

function walk(dir) {
	return readdirSync(dir).flatMap((name) => {
		const path = join(dir, name);
		return statSync(path).isDirectory() ? walk(path) : [path];
	});
}

// Strings that look like URLs but are never fetched: XML namespaces (also the
// Office Open XML ones the Word writer puts into documents), the links Svelte
// and the editing, diagram, highlighting and document libraries put in their
// error messages and comments, and URL prefixes a link parser puts before an
// address it normalises.
const harmless = [
	// The documentation, opened in the system browser from the Help menu.
	/^https:\/\/pellimar\.app\/docs$/,
	/^http:\/\/www\.w3\.org\//,
	/^http:\/\/schemas\.(openxmlformats\.org|microsoft\.com)\//,
	/^http:\/\/purl\.(org\/dc|oclc\.org\/ooxml)\//,
	/^https:\/\/github\.com\/(Hopding\/pdf-lib|ashtuchkin\/iconv-lite)/,
	/^https:\/\/answers\.microsoft\.com\/en-us\/msoffice\/forum\//,
	/^https:\/\/svelte\.dev\/e\//,
	/^https:\/\/github\.com\/(mermaid-js|highlightjs|chevrotain|markedjs|markdown-it)\//,
	/^https:\/\/(chevrotain\.io|langium\.org|prosemirror\.net)\/docs\//,
	/^https:\/\/en\.wikipedia\.org\/wiki\/LL_parser/,
	/^https?:\/\/(\$\{[^}]*\}.*)?$/
];

const indexPath = join(root, 'index.html');
if (!existsSync(indexPath)) {
	console.error(`verify-build: ${process.env.PELLIMAR_UI_OUT || 'build-desktop'}/index.html is missing`);
	process.exit(1);
}
const html = readFileSync(indexPath, 'utf8');

try {
	JSON.parse(readFileSync(join(root, '_app/version.json'), 'utf8'));
} catch (error) {
	problems.push(`_app/version.json is missing or not JSON (${error.message})`);
}

for (const [, attr, url] of html.matchAll(/\s(src|href)="([^"]*)"/g)) {
	if (!url.startsWith('/') || url.startsWith('//')) {
		problems.push(`index.html: ${attr}="${url}" is not a path on the app's own origin`);
	} else if (!existsSync(join(root, url))) {
		problems.push(`index.html: ${attr}="${url}" does not exist in the build`);
	}
}
for (const [, url] of html.matchAll(/import\("([^"]*)"\)/g)) {
	if (!url.startsWith('/_app/') || !existsSync(join(root, url))) {
		problems.push(`index.html: inline script imports ${url}, which is not in the build`);
	}
}
for (const [attr] of html.matchAll(/\son[a-z]+\s*=/gi)) {
	problems.push(`index.html: inline event handler attribute (${attr.trim()}) is blocked by script-src-attr 'none'`);
}

for (const file of walk(root)) {
	if (!/\.(html|css|js|json|svg)$/.test(file)) continue;
	const text = readFileSync(file, 'utf8');
	for (const [url] of text.matchAll(/\bhttps?:\/\/[^\s"'`)<>\\]*/g)) {
		if (!harmless.some((pattern) => pattern.test(url))) {
			problems.push(`${relative(root, file)}: remote URL ${url}`);
		}
	}
	if (file.endsWith('.css')) {
		for (const [ref] of text.matchAll(/(?:url\(\s*['"]?|@import\s+['"])\/\/[^'")\s]*/g)) {
			problems.push(`${relative(root, file)}: protocol-relative reference ${ref}`);
		}
	}
}

const hashes = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
	([, body]) => `'sha256-${createHash('sha256').update(body, 'utf8').digest('base64')}'`
);
if (hashes.length === 0) problems.push('index.html: no inline start-up script found');
for (const [tag] of html.matchAll(/<script\b[^>]*>/g)) {
	if (tag !== '<script>') problems.push(`index.html: ${tag} is new; check how the host's CSP should allow it`);
}

if (problems.length > 0) {
	console.error(`verify-build: ${problems.length} problem(s):\n  ${problems.join('\n  ')}`);
	process.exit(1);
}

writeFileSync(join(root, 'inline-script-hashes.json'), `${JSON.stringify({ 'script-src': hashes }, null, '\t')}\n`);
console.log(`verify-build: ok; inline script hashes for script-src: ${hashes.join(' ')}`);
