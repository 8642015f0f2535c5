// Writes the golden outputs of the wake-word models, run by onnxruntime-node,
// as little-endian float32 files for the executor's tests:
//
//   node make_goldens.mjs MODELS_DIR CLASSIFIERS_DIR OUT_DIR
//
// MODELS_DIR holds melspectrogram.onnx and embedding_model.onnx,
// CLASSIFIERS_DIR hey_torvex.onnx, hey_dj.onnx and torvex_mane.onnx. The
// inputs are the ones the tests make: the priming noise (xorshift64*) for
// the mel model, a fixed ramp pattern for the embedding model and the
// classifiers. With --time it prints the mean time of one 80 ms chunk's
// five runs instead (the benchmark's comparison).
import fs from 'node:fs';
import path from 'node:path';
import ort from 'onnxruntime-node';

// The priming noise: xorshift64*, reduced modulo 2000, minus 1000.
function noise(count) {
  const mask = (1n << 64n) - 1n;
  let x = 0x9E3779B97F4A7C15n;
  const out = new Float32Array(count);
  for (let i = 0; i < count; ++i) {
    x ^= x >> 12n;
    x ^= (x << 25n) & mask;
    x ^= x >> 27n;
    const r = (x * 0x2545F4914F6CDD1Dn) & mask;
    out[i] = Number(r % 2000n) - 1000;
  }
  return out;
}

// ((i * 7919) mod 2000) / 1000 - 1, in double, then rounded to float.
function ramp(count) {
  const out = new Float32Array(count);
  for (let i = 0; i < count; ++i) out[i] = ((i * 7919) % 2000) / 1000 - 1;
  return out;
}

async function run(file, shape, data) {
  const session = await ort.InferenceSession.create(file, { intraOpNumThreads: 1, interOpNumThreads: 1 });
  const feeds = { [session.inputNames[0]]: new ort.Tensor('float32', data, shape) };
  const result = await session.run(feeds);
  return { session, feeds, output: result[session.outputNames[0]].data };
}

const args = process.argv.slice(2);
const timing = args[0] === '--time';
if (timing) args.shift();
const [modelsDir, classifiersDir, outDir] = args;
const cases = [
  ['mel_1760', path.join(modelsDir, 'melspectrogram.onnx'), [1, 1760], noise(1760)],
  ['mel_64000', path.join(modelsDir, 'melspectrogram.onnx'), [1, 64000], noise(64000)],
  ['embedding', path.join(modelsDir, 'embedding_model.onnx'), [1, 76, 32, 1], ramp(2432)],
];
for (const phrase of ['hey_torvex', 'hey_dj', 'torvex_mane']) {
  const file = path.join(classifiersDir, phrase + '.onnx');
  if (fs.existsSync(file)) cases.push([phrase, file, [1, 16, 96], ramp(1536)]);
}

if (timing) {
  const chunk = cases.filter(([name]) => name !== 'mel_64000');
  const sessions = [];
  for (const [, file, shape, data] of chunk) sessions.push(await run(file, shape, data));
  const rounds = 200;
  const start = process.hrtime.bigint();
  for (let i = 0; i < rounds; ++i) {
    for (const { session, feeds } of sessions) await session.run(feeds);
  }
  const ms = Number(process.hrtime.bigint() - start) / 1e6 / rounds;
  console.log(`onnxruntime-node chunk_ms ${ms.toFixed(4)}`);
} else {
  fs.mkdirSync(outDir, { recursive: true });
  for (const [name, file, shape, data] of cases) {
    const { output } = await run(file, shape, data);
    fs.writeFileSync(path.join(outDir, name + '.f32'), Buffer.from(new Float32Array(output).buffer));
    console.log(`${name}: ${output.length} values`);
  }
}
