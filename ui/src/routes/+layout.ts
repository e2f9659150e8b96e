// The desktop page renders only in the client, from static files: there is
// no server to render or prerender on.
export const ssr = false;
export const prerender = false;
