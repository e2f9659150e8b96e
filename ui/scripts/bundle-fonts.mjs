// Copies the fonts the pages and exports use into static/fonts/ (served as
// /fonts/), from the font packages in node_modules: TrueType as packaged, and
// WOFF2 compressed from the same files here, with the two licence texts.
// Nothing is fetched; the program looks the same on every machine.
import { createRequire } from 'node:module';
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const require = createRequire(import.meta.url);
const wawoff2 = require('wawoff2');

const out = new URL('../static/fonts/', import.meta.url).pathname;

const FAMILIES = [
	{
		pkg: '@expo-google-fonts/roboto',
		licence: 'LICENSE-Roboto.txt',
		faces: [
			['400Regular/Roboto_400Regular.ttf', 'Roboto-Regular'],
			['700Bold/Roboto_700Bold.ttf', 'Roboto-Bold'],
			['400Regular_Italic/Roboto_400Regular_Italic.ttf', 'Roboto-Italic']
		]
	},
	{
		pkg: '@expo-google-fonts/roboto-mono',
		licence: 'LICENSE-RobotoMono.txt',
		faces: [
			['400Regular/RobotoMono_400Regular.ttf', 'RobotoMono-Regular'],
			['700Bold/RobotoMono_700Bold.ttf', 'RobotoMono-Bold']
		]
	}
];

/** True when `target` was made from `source` as it is now (same modification time). */
function fresh(source, target) {
	return existsSync(target) && statSync(target).mtimeMs === statSync(source).mtimeMs;
}

/**
 * Writes `target` from `source` unless it is fresh, and gives it the source's
 * modification time: the generated files are then never newer than the page
 * build that made them, so they do not make the next build run again.
 */
async function derive(source, target, make) {
	if (fresh(source, target)) return;
	await make();
	const { atime, mtime } = statSync(source);
	utimesSync(target, atime, mtime);
}

mkdirSync(out, { recursive: true });
for (const family of FAMILIES) {
	const base = dirname(require.resolve(`${family.pkg}/package.json`));
	const licence = join(base, 'LICENSE_FONT');
	await derive(licence, join(out, family.licence), () => copyFileSync(licence, join(out, family.licence)));
	for (const [file, name] of family.faces) {
		const ttf = join(base, file);
		const ttfOut = join(out, `${name}.ttf`);
		const woff2Out = join(out, `${name}.woff2`);
		await derive(ttf, ttfOut, () => copyFileSync(ttf, ttfOut));
		await derive(ttf, woff2Out, async () => writeFileSync(woff2Out, await wawoff2.compress(readFileSync(ttf))));
	}
}
