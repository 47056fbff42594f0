// Produces the page's generated assets from the pinned npm packages:
// the ten TTF fonts (from the packages' woff2, Latin subset), their licences,
// and one self-contained browser script for tag reading.
//   node build-assets.mjs <folder holding node_modules> <page output folder>
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [npmDir, outDir] = process.argv.slice(2);
if (!npmDir || !outDir) {
  console.error('usage: build-assets.mjs <npm folder> <output folder>');
  process.exit(2);
}
const modules = join(npmDir, 'node_modules');
const fontsOut = join(outDir, 'assets', 'fonts');
const licencesOut = join(fontsOut, 'LICENSES');
mkdirSync(licencesOut, { recursive: true });
mkdirSync(join(outDir, 'assets', 'vendor'), { recursive: true });

const fonts = [
  ['vt323.ttf', 'vt323', 400],
  ['silkscreen.ttf', 'silkscreen', 400],
  ['silkscreen-bold.ttf', 'silkscreen', 700],
  ['ibm-plex-mono.ttf', 'ibm-plex-mono', 400],
  ['ibm-plex-mono-bold.ttf', 'ibm-plex-mono', 700],
  ['space-mono.ttf', 'space-mono', 400],
  ['space-mono-bold.ttf', 'space-mono', 700],
  ['atkinson-hyperlegible.ttf', 'atkinson-hyperlegible', 400],
  ['oxanium.ttf', 'oxanium', 500],
  ['pixelify-sans.ttf', 'pixelify-sans', 400],
];

const work = mkdtempSync(join(tmpdir(), 'quillmere-fonts-'));
try {
  for (const [name, family, weight] of fonts) {
    const pkg = join(modules, '@fontsource', family);
    const source = join(pkg, 'files', `${family}-latin-${weight}-normal.woff2`);
    const woff2 = join(work, `${name}.woff2`);
    copyFileSync(source, woff2);
    // woff2_decompress writes its result beside the input, named .ttf.
    execFileSync('woff2_decompress', [woff2], { stdio: ['ignore', 'ignore', 'inherit'] });
    const ttf = woff2.replace(/\.woff2$/, '.ttf');
    const bytes = readFileSync(ttf);
    if (bytes.length < 1024 || bytes.readUInt32BE(0) !== 0x00010000) {
      throw new Error(`${name}: woff2_decompress did not give a TrueType font`);
    }
    writeFileSync(join(fontsOut, name + '.tmp'), bytes);
    renameSync(join(fontsOut, name + '.tmp'), join(fontsOut, name));
    copyFileSync(join(pkg, 'LICENSE'), join(licencesOut, `${family}-OFL.txt`));
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const esbuildModule = await import(join(modules, 'esbuild', 'lib', 'main.js'));
const esbuild = esbuildModule.default ?? esbuildModule;
const entry = join(npmDir, 'music-metadata-entry.mjs');
writeFileSync(entry, "export { parseBlob, parseBuffer, parseWebStream, selectCover } from 'music-metadata';\n");
await esbuild.build({
  entryPoints: [entry],
  absWorkingDir: npmDir,
  bundle: true,
  format: 'iife',
  globalName: 'musicMetadata',
  platform: 'browser',
  target: 'es2020',
  minify: true,
  legalComments: 'eof',
  outfile: join(outDir, 'assets', 'vendor', 'music-metadata.js'),
  logLevel: 'warning',
});
copyFileSync(join(modules, 'music-metadata', 'LICENSE.txt'), join(outDir, 'assets', 'vendor', 'music-metadata-LICENSE.txt'));
