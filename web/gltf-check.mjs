// gltf-check.mjs: glTF files through the Khronos glTF-Validator. Prints one
// line per file with its counts, and each error and warning under it; ends
// with status 1 when any file has an error or a warning.
//
// usage: node gltf-check.mjs FILE.glb|FILE.gltf...
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import validator from 'gltf-validator';

let failed = 0;
for (const file of process.argv.slice(2)) {
  const report = await validator.validateBytes(new Uint8Array(await readFile(file)), {
    uri: file,
    maxIssues: 100,
    externalResourceFunction: async (uri) =>
      new Uint8Array(await readFile(join(dirname(file), decodeURIComponent(uri)))),
  });
  const { numErrors, numWarnings, numInfos, messages } = report.issues;
  console.log(`${file}: ${numErrors} errors, ${numWarnings} warnings, ${numInfos} infos`);
  for (const message of messages)
    if (message.severity <= 1)
      console.log(`  ${message.severity ? 'warning' : 'error'} ${message.code} ${message.pointer ?? ''}: ${message.message}`);
  if (numErrors || numWarnings) failed++;
}
if (failed) {
  console.log(`${failed} files with errors or warnings`);
  process.exit(1);
}
