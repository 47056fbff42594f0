// The preview page's vendor modules, pinned at build time.
//
//   node pin-modules.mjs package <dir> <name@version>...
//     writes <dir>/package.json naming exactly those versions; `npm ci` then
//     installs them from the committed lockfile, or fails when the two differ.
//   node pin-modules.mjs manifest <node_modules> <output.cpp> <name@version>...
//     follows each package's entry through every relative import (static and
//     dynamic) and writes the integrity value (SHA-384) of each file it finds.
//     A bare import, or a file the entry needs that is missing, fails the
//     build: the page could not load it.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

function parseSpec(spec) {
  const at = spec.lastIndexOf('@');
  if (at <= 0) throw new Error(`not name@version: ${spec}`);
  return { name: spec.slice(0, at), version: spec.slice(at + 1) };
}

// The specifiers of the import declarations that open a line (the bundler
// writes them so), and of dynamic imports of a literal relative path.
function importsOf(source) {
  const found = new Set();
  const patterns = [
    /^import\s[^;]*?\sfrom\s*["']([^"']+)["']/gm,
    /^import\s*["']([^"']+)["']/gm,
    /\bimport\(\s*["'](\.{1,2}\/[^"']+)["']\s*\)/g,
  ];
  for (const pattern of patterns) {
    for (const match of source.matchAll(pattern)) found.add(match[1]);
  }
  return [...found];
}

function integrity(bytes) {
  return `sha384-${createHash('sha384').update(bytes).digest('base64')}`;
}

function packageFiles(modules, { name, version }) {
  const root = path.join(modules, name);
  const manifest = JSON.parse(readFileSync(path.join(root, 'package.json'), 'utf8'));
  if (manifest.version !== version) throw new Error(`${name} is ${manifest.version}, not ${version}`);
  const exported = manifest.exports && (manifest.exports.import || manifest.exports.default || manifest.exports['.']);
  const entry = path.posix.normalize(String(exported || manifest.module || manifest.main)).replace(/^\.\//, '');
  const files = new Map();
  const pending = [entry];
  while (pending.length) {
    const file = pending.pop();
    if (files.has(file)) continue;
    const full = path.join(root, file);
    if (!existsSync(full)) throw new Error(`${name}: ${file} is imported but missing`);
    const bytes = readFileSync(full);
    files.set(file, integrity(bytes));
    for (const specifier of importsOf(bytes.toString('utf8'))) {
      if (!specifier.startsWith('./') && !specifier.startsWith('../')) {
        throw new Error(`${name}: ${file} imports "${specifier}", which the page cannot resolve`);
      }
      pending.push(path.posix.normalize(path.posix.join(path.posix.dirname(file), specifier)));
    }
  }
  return { name, version, entry, files: [...files.entries()].sort(([a], [b]) => a.localeCompare(b)) };
}

const cpp = (text) => JSON.stringify(text);

function writeManifest(modules, output, specs) {
  const packages = specs.map(parseSpec).map((spec) => packageFiles(modules, spec));
  const lines = [
    '// Generated at build time by tidal/vendor/pin-modules.mjs from the files npm',
    '// installed from tidal/vendor/package-lock.json. Not to be edited.',
    '#include "tidal/VendorModules.hpp"',
    '',
    'namespace quillmere::tidal {',
    '',
    'const std::vector<VendorPackage>& pinnedVendorPackages() {',
    '  static const std::vector<VendorPackage> packages = {',
  ];
  for (const pack of packages) {
    lines.push(`      {${cpp(pack.name)}, ${cpp(pack.version)}, ${cpp(pack.entry)}, {`);
    for (const [file, hash] of pack.files) lines.push(`          {${cpp(file)}, ${cpp(hash)}},`);
    lines.push('      }},');
  }
  lines.push('  };', '  return packages;', '}', '', '}  // namespace quillmere::tidal', '');
  const text = lines.join('\n');
  if (!existsSync(output) || readFileSync(output, 'utf8') !== text) writeFileSync(output, text);
}

function writePackage(dir, specs) {
  const dependencies = {};
  for (const { name, version } of specs.map(parseSpec)) dependencies[name] = version;
  const text = `${JSON.stringify({ name: 'quillmere-tidal-modules', version: '1.0.0', private: true, dependencies }, null, 2)}\n`;
  const file = path.join(dir, 'package.json');
  if (!existsSync(file) || readFileSync(file, 'utf8') !== text) writeFileSync(file, text);
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'package') writePackage(rest[0], rest.slice(1));
else if (mode === 'manifest') writeManifest(rest[0], rest[1], rest.slice(2));
else {
  console.error('usage: pin-modules.mjs package <dir> <name@version>... | manifest <node_modules> <output.cpp> <name@version>...');
  process.exit(2);
}
