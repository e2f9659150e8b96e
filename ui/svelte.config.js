import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// Read once per build: the client and server halves of one build load this file
// separately and must agree on the version (it also names a global).
process.env.PELLIMAR_BUILD_TIME ??= String(Date.now());

// Several engineers build the page side by side in one checkout; PELLIMAR_UI_OUT
// gives a build its own output and working folders.
const out = process.env.PELLIMAR_UI_OUT || 'build-desktop';
const workDir = out === 'build-desktop' ? '.svelte-kit' : `.svelte-kit-${out}`;

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// The desktop host serves these files from its app:// scheme; every route
		// falls back to index.html and renders on the client.
		adapter: adapter({
			pages: out,
			assets: out,
			fallback: 'index.html',
			strict: false
		}),
		paths: {
			// index.html is served for any path, so asset URLs must not be
			// relative to the requested page.
			relative: false
		},
		version: {
			// The build time names the version ("/_app/version.json"); the host ships the page with
			// the binary, so there is never a newer deployment to poll for.
			name: process.env.PELLIMAR_BUILD_TIME,
			pollInterval: 0
		},
		outDir: workDir,
		alias: {
			$testing: 'src/testing'
		}
	}
};

export default config;
