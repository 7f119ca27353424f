// Runs one model through the format's own runtime (its WebAssembly build,
// on the CPU) and writes every output as raw little-endian bytes.
//
// usage: node run_litert.mjs MODULES MODEL OUT_DIR [INPUT.raw ...]
//   MODULES  the node_modules directory holding @litertjs/core
//   INPUT i  the raw bytes of model input i (its exact byte size)
// Writes OUT_DIR/output-<i>.raw and prints one JSON line describing the
// inputs and outputs ({"inputs": [...], "outputs": [...]}, each with
// "type" and "shape"). With no inputs it only prints the description.
//
// The package's JavaScript maps only float32, int32 and uint8 tensors to
// typed arrays; tensors here are moved as bytes through the module's own
// buffers, so int8 (and any other element type) passes unchanged.
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';
import {pathToFileURL} from 'node:url';

const [modulesArg, modelPath, outDir, ...inputPaths] = process.argv.slice(2);
if (!modulesArg || !modelPath || !outDir) {
  process.stderr.write('usage: node run_litert.mjs MODULES MODEL OUT_DIR [INPUT.raw ...]\n');
  process.exit(2);
}

const modules = path.resolve(modulesArg);
const require = createRequire(path.join(modules, 'index.js'));

// The loader expects a browser or a worker: give it the worker's script
// import, evaluating the module factory as CommonJS.
globalThis.self = globalThis;
globalThis.importScripts = (url) => {
  const file = url instanceof URL ? url.pathname : String(url).replace(/^file:\/\//, '');
  const module = {exports: {}};
  new Function('module', 'exports', 'require', '__filename', '__dirname',
               fs.readFileSync(file, 'utf8'))(module, module.exports, require, file,
                                             path.dirname(file));
  globalThis.ModuleFactory = module.exports;
};

// The runtime logs to stdout; keep stdout for the description.
const log = console.log;
console.log = (...args) => process.stderr.write(args.join(' ') + '\n');
console.info = console.log;
console.warn = console.log;

const core = await import(pathToFileURL(path.join(modules, '@litertjs', 'core', 'dist', 'index.js')));
await core.loadLiteRt(path.join(modules, '@litertjs', 'core', 'wasm') + '/');
const liteRt = core.getGlobalLiteRt();
const wasm = liteRt.liteRtWasm;
const environment = liteRt.getDefaultEnvironment();

const TYPE_NAMES = {1: 'float32', 2: 'int32', 3: 'uint8', 4: 'int64', 6: 'bool', 7: 'int16',
                    9: 'int8', 10: 'float16'};

function describe(tensorType) {
  const layout = tensorType.layout();
  const dims = layout.dimensions();
  const shape = [];
  for (let i = 0; i < dims.size(); ++i) shape.push(dims.get(i));
  dims.delete();
  layout.delete();
  const code = tensorType.elementType().value;
  return {type: TYPE_NAMES[code] ?? `element-${code}`, shape, bytes: tensorType.bytes()};
}

const modelBytes = new Uint8Array(fs.readFileSync(modelPath));
const pointer = wasm._malloc(modelBytes.byteLength);
wasm.HEAPU8.set(modelBytes, pointer);
const model = wasm.loadModel(environment.liteRtEnvironment, pointer, modelBytes.byteLength);
const compiled = await wasm.compileModel(environment.liteRtEnvironment, model, {
  environment,
  accelerator: 'wasm',
  cpuOptions: {numThreads: 1},
  gpuOptions: {},
  webNNOptions: {},
});

const signature = model.getSignature(0);
const inputCount = signature.inputNames().size();
const outputCount = signature.outputNames().size();
const inputTypes = [], outputTypes = [];
for (let i = 0; i < inputCount; ++i) inputTypes.push(model.getInputTensorType(0, i));
for (let i = 0; i < outputCount; ++i) outputTypes.push(model.getOutputTensorType(0, i));
const description = {inputs: inputTypes.map(describe), outputs: outputTypes.map(describe)};

if (inputPaths.length > 0) {
  if (inputPaths.length !== inputCount) {
    throw new Error(`the model takes ${inputCount} inputs, ${inputPaths.length} given`);
  }
  const buffers = inputPaths.map((file, i) => {
    const bytes = fs.readFileSync(file);
    const expected = description.inputs[i].bytes;
    if (bytes.length !== expected) {
      throw new Error(`input ${i} (${file}) holds ${bytes.length} bytes, the model takes ${expected}`);
    }
    const buffer = wasm.LiteRtTensorBuffer.createManaged(
        environment.liteRtEnvironment, wasm.LiteRtTensorBufferType.HOST_MEMORY, inputTypes[i],
        bytes.length);
    const data = buffer.lock(wasm.LiteRtTensorBufferLockMode.WRITE);
    wasm.HEAPU8.set(bytes, data);
    buffer.unlock();
    return buffer;
  });
  const outputs = await compiled.run(0, buffers);
  fs.mkdirSync(outDir, {recursive: true});
  outputs.forEach((buffer, i) => {
    const data = buffer.lock(wasm.LiteRtTensorBufferLockMode.READ);
    const bytes = wasm.HEAPU8.slice(data, data + buffer.packedSize());
    buffer.unlock();
    fs.writeFileSync(path.join(outDir, `output-${i}.raw`), bytes);
    buffer.delete();
  });
  buffers.forEach((buffer) => buffer.delete());
}
log(JSON.stringify(description));
