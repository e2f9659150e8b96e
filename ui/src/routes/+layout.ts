// The page only ever runs inside the desktop WebView (or a browser) from
// static files: there is no server to render or prerender on.
export const ssr = false;
export const prerender = false;
