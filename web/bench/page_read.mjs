// page_read.mjs: the page side of the reading benchmark: each file read by
// the viewer's worker in headless chromium, once to warm up, then RUNS
// times; prints the fastest in milliseconds, as native_read does.
//
// usage: node page_read.mjs SITE RUNS MODEL.obj...
import { basename, dirname } from 'node:path';
import { serve, launch } from '../tests/browser.mjs';

const [site, runsText, ...models] = process.argv.slice(2);
const server = await serve({ '/': site, '/models/': dirname(models[0]) });
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.goto(server.url + 'index.html');
  for (const model of models) {
    const times = await page.evaluate((url, runs) => window.tarnBenchmark(url, runs), '/models/' + basename(model), Number(runsText));
    times.sort((a, b) => a - b);
    console.log(`${model} ${times[0].toFixed(3)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
