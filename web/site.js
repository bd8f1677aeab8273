// site.js: where the viewer page and its worker fetch files from: the
// page's own site only.
'use strict';

/* exported siteUrl, namedUrl, offSite, fetchFromSite */

// The URL of name, relative to base, when it is on this site, or null. A
// model and every file it names are fetched from here only.
function siteUrl(name, base) {
  try {
    const url = new URL(name, base);
    return url.origin === location.origin ? url : null;
  } catch {
    return null;
  }
}

// The URL of a file that a model or a library names, relative to base, or
// null as siteUrl gives it. The reader takes the name as a path: its "%",
// "?" and "#" are the file's own.
function namedUrl(name, base) {
  return siteUrl(name.replace(/[%?#]/g, encodeURIComponent), base);
}

function offSite(name) {
  return `${name}: not fetched, as libraries and textures are loaded from this site only`;
}

// Fetches a URL of siteUrl, refusing redirects elsewhere; null when it
// fails.
async function fetchFromSite(url) {
  try {
    const response = await fetch(url, { mode: 'same-origin' });
    return response.ok ? response : null;
  } catch {
    return null;
  }
}
