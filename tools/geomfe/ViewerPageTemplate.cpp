#include "ViewerPageTemplate.h"

namespace geomfe {

// Hand-written WebGL 1 and canvas drawing, so that the page needs no library and no network:
// the Content-Security-Policy forbids every fetch.
const char* const kViewerPageTemplate = R"GEOMFE_PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'">
<title>@TITLE@</title>
<style>
body { margin: 0; font-family: sans-serif; background: #ffffff; color: #1b2631; }
header { padding: 10px 16px 8px; }
h1 { font-size: 18px; margin: 0 0 8px; }
.bar { display: flex; gap: 16px; align-items: center; flex-wrap: wrap; font-size: 14px; }
main { display: flex; gap: 16px; padding: 0 16px; flex-wrap: wrap; align-items: flex-start; }
#view { border: 1px solid #888888; cursor: grab; touch-action: none; }
aside { display: flex; flex-direction: column; gap: 10px; font-size: 13px; width: 322px; }
aside canvas { border: 1px solid #888888; display: block; margin-top: 4px; }
#status { font-size: 12px; color: #555555; margin: 6px 16px; }
</style>
</head>
<body>
<header>
<h1>@TITLE@</h1>
<div class="bar">
<span>Show
<label><input type="radio" name="when" value="before"> before</label>
<label><input type="radio" name="when" value="after" checked> after</label></span>
<label>Colour <select id="field"></select></label>
<label><input type="checkbox" id="edges"> edges</label>
<button id="reset" type="button">Reset view</button>
<span id="caption"></span>
</div>
</header>
<main>
<canvas id="view" width="640" height="480"></canvas>
<aside>
<div><span id="legendTitle"></span><canvas id="legend" width="320" height="56"></canvas></div>
<div><span id="curveTitle"></span><canvas id="curve" width="320" height="230"></canvas></div>
<div>Drag to orbit, wheel to zoom, double-click to reset the view.</div>
</aside>
</main>
<p id="status">loading</p>
<script type="application/json" id="data">@DATA@</script>
<script>
(function () {
  'use strict';
  const statusLine = document.getElementById('status');
  window.addEventListener('error', function (event) {
    statusLine.textContent = 'error: ' + event.message;
  });
  const data = JSON.parse(document.getElementById('data').textContent);

  // Vectors and column-major 4 x 4 matrices, as WebGL reads them.
  function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
  function dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  function cross(a, b) {
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  }
  function unit(a) {
    const length = Math.hypot(a[0], a[1], a[2]);
    return length > 0 ? [a[0] / length, a[1] / length, a[2] / length] : [0, 0, 1];
  }
  function perspective(fovy, aspect, near, far) {
    const f = 1 / Math.tan(fovy / 2), nf = 1 / (near - far);
    return [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) * nf, -1,
            0, 0, 2 * far * near * nf, 0];
  }
  function lookAt(eye, up) {
    const z = unit(eye), x = unit(cross(up, z)), y = cross(z, x);
    return [x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
            -dot(x, eye), -dot(y, eye), -dot(z, eye), 1];
  }
  function multiply(a, b) {
    const product = new Array(16);
    for (let column = 0; column < 4; ++column)
      for (let row = 0; row < 4; ++row) {
        let sum = 0;
        for (let k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
        product[column * 4 + row] = sum;
      }
    return product;
  }

  // A perceptually even colour map, dark violet (low) to yellow (high).
  const stops = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
  function colourAt(t) {
    t = Math.min(1, Math.max(0, t));
    const s = t * (stops.length - 1), i = Math.min(stops.length - 2, Math.floor(s)), u = s - i;
    return stops[i].map(function (v, k) { return (v + (stops[i + 1][k] - v) * u) / 255; });
  }
  const outerColour = [0.45, 0.65, 0.95], missingColour = [0.7, 0.7, 0.7];

  function rangeOf(values) {
    let low = Infinity, high = -Infinity;
    values.forEach(function (v) {
      if (v !== null && isFinite(v)) { low = Math.min(low, v); high = Math.max(high, v); }
    });
    if (!(low <= high)) { low = 0; high = 1; }
    return { low: low, high: high };
  }

  // Box of both meshes: the view turns around its centre, which is taken off the coordinates
  // so that single-precision buffers keep their accuracy.
  const box = { low: [Infinity, Infinity, Infinity], high: [-Infinity, -Infinity, -Infinity] };
  [data.before, data.after].forEach(function (mesh) {
    for (let i = 0; i < mesh.points.length; i += 3)
      for (let k = 0; k < 3; ++k) {
        box.low[k] = Math.min(box.low[k], mesh.points[i + k]);
        box.high[k] = Math.max(box.high[k], mesh.points[i + k]);
      }
  });
  if (!(box.low[0] <= box.high[0])) { box.low = [0, 0, 0]; box.high = [1, 1, 1]; }
  const centre = [0, 1, 2].map(function (k) { return (box.low[k] + box.high[k]) / 2; });
  const radius = Math.max(1e-12, Math.hypot(box.high[0] - box.low[0], box.high[1] - box.low[1],
                                            box.high[2] - box.low[2]) / 2);

  // Flat faces: each face is fanned into triangles that share its Newell normal and colour.
  function buildBuffers(mesh, colours) {
    let triangles = 0;
    mesh.faces.forEach(function (face) { triangles += Math.max(0, face.length - 2); });
    const position = new Float32Array(triangles * 9), normal = new Float32Array(triangles * 9);
    const colour = new Float32Array(triangles * 9);
    const edges = new Set(), lines = [];
    const corner = function (i) {
      return [mesh.points[3 * i] - centre[0], mesh.points[3 * i + 1] - centre[1],
              mesh.points[3 * i + 2] - centre[2]];
    };
    let at = 0;
    mesh.faces.forEach(function (face, f) {
      const p = face.map(corner);
      let n = [0, 0, 0];
      for (let k = 0; k < p.length; ++k) {
        const a = p[k], b = p[(k + 1) % p.length];
        n = [n[0] + (a[1] - b[1]) * (a[2] + b[2]), n[1] + (a[2] - b[2]) * (a[0] + b[0]),
             n[2] + (a[0] - b[0]) * (a[1] + b[1])];
        const key = Math.min(face[k], face[(k + 1) % p.length]) + ',' +
                    Math.max(face[k], face[(k + 1) % p.length]);
        if (!edges.has(key)) { edges.add(key); lines.push(a[0], a[1], a[2], b[0], b[1], b[2]); }
      }
      n = unit(n);
      for (let k = 1; k + 1 < p.length; ++k)
        [p[0], p[k], p[k + 1]].forEach(function (q) {
          position.set(q, at); normal.set(n, at); colour.set(colours(f), at); at += 3;
        });
    });
    return { position: position, normal: normal, colour: colour, count: at / 3,
             lines: new Float32Array(lines) };
  }

  const fieldSelect = document.getElementById('field');
  data.fields.forEach(function (field, i) {
    const option = document.createElement('option');
    option.value = String(i); option.textContent = field.name; fieldSelect.appendChild(option);
  });
  const plainOption = document.createElement('option');
  plainOption.value = 'plain'; plainOption.textContent = 'plain';
  fieldSelect.appendChild(plainOption);
  document.getElementById('edges').checked = data.after.faces.length <= 5000;

  const state = { when: 'after', field: data.fields.length > 0 ? 0 : 'plain' };
  fieldSelect.value = String(state.field);

  function currentField() { return state.field === 'plain' ? null : data.fields[state.field]; }

  function drawLegend() {
    const canvas = document.getElementById('legend'), g = canvas.getContext('2d');
    const field = currentField();
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.font = '12px sans-serif'; g.fillStyle = '#1b2631';
    if (field === null || state.when === 'before') {
      document.getElementById('legendTitle').textContent =
        state.when === 'before' && field !== null ? 'before the run: plain colours' : 'plain colours';
      g.fillStyle = 'rgb(115,166,242)'; g.fillRect(10, 10, 40, 18);
      g.fillStyle = 'rgb(242,153,77)'; g.fillRect(170, 10, 40, 18);
      g.fillStyle = '#1b2631'; g.fillText('outer side', 56, 24); g.fillText('inner side', 216, 24);
      return;
    }
    document.getElementById('legendTitle').textContent = field.legend;
    const range = rangeOf(field.values);
    for (let x = 0; x < 300; ++x) {
      const c = colourAt(x / 299);
      g.fillStyle = 'rgb(' + c.map(function (v) { return Math.round(255 * v); }).join(',') + ')';
      g.fillRect(10 + x, 8, 1, 20);
    }
    g.fillStyle = '#1b2631';
    g.textAlign = 'left'; g.fillText(figure(range.low), 10, 44);
    g.textAlign = 'center'; g.fillText(figure((range.low + range.high) / 2), 160, 44);
    g.textAlign = 'right'; g.fillText(figure(range.high), 310, 44);
  }

  function figure(v) {
    if (v === 0) return '0';
    const a = Math.abs(v);
    return a >= 1e5 || a < 1e-3 ? v.toExponential(3) : String(Number(v.toPrecision(4)));
  }

  // Energy per step; a logarithmic axis when the energies are positive and span a decade.
  function drawCurve() {
    const canvas = document.getElementById('curve'), g = canvas.getContext('2d');
    document.getElementById('curveTitle').textContent = data.curve;
    const steps = data.steps.filter(function (s) { return s[1] !== null && isFinite(s[1]); });
    const left = 64, right = canvas.width - 12, top = 12, bottom = canvas.height - 34;
    g.fillStyle = '#fafafa'; g.fillRect(left, top, right - left, bottom - top);
    g.strokeStyle = '#888888'; g.strokeRect(left, top, right - left, bottom - top);
    g.font = '11px sans-serif'; g.fillStyle = '#1b2631';
    if (steps.length === 0) {
      g.textAlign = 'center'; g.fillText('no step', (left + right) / 2, (top + bottom) / 2);
      return;
    }
    const range = rangeOf(steps.map(function (s) { return s[1]; }));
    const logarithmic = range.low > 0 && range.high / range.low > 10;
    const level = function (e) { return logarithmic ? Math.log10(e) : e; };
    let a = level(range.low), b = level(range.high);
    if (b - a < 1e-12 * Math.max(1, Math.abs(b))) {
      a -= 0.5 * Math.max(1, Math.abs(a)); b += 0.5 * Math.max(1, Math.abs(b));
    }
    const first = steps[0][0], last = steps[steps.length - 1][0], span = Math.max(1, last - first);
    const x = function (s) { return left + 14 + (right - left - 28) * (s - first) / span; };
    const y = function (e) { return bottom - 10 - (bottom - top - 20) * (level(e) - a) / (b - a); };
    g.strokeStyle = '#1f5fa8'; g.lineWidth = 2; g.beginPath();
    steps.forEach(function (s, i) {
      if (i === 0) g.moveTo(x(s[0]), y(s[1])); else g.lineTo(x(s[0]), y(s[1]));
    });
    g.stroke();
    steps.forEach(function (s) {
      g.fillStyle = s[2] === 0 ? '#1f5fa8' : '#c0392b';
      g.beginPath(); g.arc(x(s[0]), y(s[1]), 3, 0, 2 * Math.PI); g.fill();
    });
    g.fillStyle = '#1b2631'; g.textAlign = 'right';
    g.fillText(figure(range.high), left - 4, y(range.high) + 4);
    g.fillText(figure(range.low), left - 4, y(range.low) + 4);
    g.textAlign = 'center';
    g.fillText(String(first), x(first), bottom + 14);
    if (last !== first) g.fillText(String(last), x(last), bottom + 14);
    g.fillText(logarithmic ? 'step (logarithmic energy axis)' : 'step', (left + right) / 2,
               bottom + 28);
  }

  const canvas = document.getElementById('view');
  const gl = canvas.getContext('webgl', { antialias: true, preserveDrawingBuffer: true });

  function compile(type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
      throw new Error('shader: ' + gl.getShaderInfoLog(shader));
    return shader;
  }

  let program = null, attributes = {}, uniforms = {};
  function createProgram() {
    program = gl.createProgram();
    gl.attachShader(program, compile(gl.VERTEX_SHADER,
      'attribute vec3 aPosition; attribute vec3 aNormal; attribute vec3 aColour;' +
      'uniform mat4 uMatrix; varying vec3 vNormal; varying vec3 vColour;' +
      'void main() { gl_Position = uMatrix * vec4(aPosition, 1.0);' +
      '  vNormal = aNormal; vColour = aColour; }'));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER,
      'precision mediump float; varying vec3 vNormal; varying vec3 vColour;' +
      'uniform vec3 uLight; uniform vec3 uView; uniform float uPlain; uniform float uLines;' +
      'void main() {' +
      '  if (uLines > 0.5) { gl_FragColor = vec4(0.106, 0.149, 0.192, 0.45); return; }' +
      '  vec3 n = normalize(vNormal); vec3 c = vColour;' +
      '  if (!gl_FrontFacing) { n = -n; c = uPlain > 0.5 ? vec3(0.95, 0.6, 0.3) : 0.6 * c; }' +
      '  float light = 0.3 + 0.35 * max(0.0, dot(n, uLight)) + 0.35 * max(0.0, dot(n, uView));' +
      '  gl_FragColor = vec4(c * light, 1.0); }'));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS))
      throw new Error('program: ' + gl.getProgramInfoLog(program));
    ['aPosition', 'aNormal', 'aColour'].forEach(function (name) {
      attributes[name] = gl.getAttribLocation(program, name);
    });
    ['uMatrix', 'uLight', 'uView', 'uPlain', 'uLines'].forEach(function (name) {
      uniforms[name] = gl.getUniformLocation(program, name);
    });
  }

  function upload(array) {
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, array, gl.STATIC_DRAW);
    return buffer;
  }

  let meshBuffers = null;
  function buildScene() {
    const field = currentField();
    const range = field === null ? null : rangeOf(field.values);
    const colourOf = function (f) {
      const v = field.values[f];
      if (v === null || !isFinite(v)) return missingColour;
      return colourAt(range.high > range.low ? (v - range.low) / (range.high - range.low) : 0.5);
    };
    const plain = function () { return outerColour; };
    const mesh = state.when === 'before' ? data.before : data.after;
    const built = buildBuffers(mesh, field === null || state.when === 'before' ? plain : colourOf);
    if (meshBuffers !== null)
      ['position', 'normal', 'colour', 'lines'].forEach(function (k) {
        gl.deleteBuffer(meshBuffers[k]);
      });
    meshBuffers = { position: upload(built.position), normal: upload(built.normal),
                    colour: upload(built.colour), lines: upload(built.lines),
                    count: built.count, lineCount: built.lines.length / 3,
                    plain: field === null || state.when === 'before' };
    const count = mesh.faces.length, vertices = mesh.points.length / 3;
    document.getElementById('caption').textContent =
      state.when + ': ' + vertices + ' vertices, ' + count + ' faces';
  }

  const fovy = 35 * Math.PI / 180;
  const camera = {};
  function resetCamera() {
    camera.yaw = Math.atan2(-0.65, 0.45);
    camera.pitch = Math.asin(0.62 / Math.hypot(0.45, 0.65, 0.62));
    camera.zoom = 1;
  }

  function attribute(name, buffer) {
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.enableVertexAttribArray(attributes[name]);
    gl.vertexAttribPointer(attributes[name], 3, gl.FLOAT, false, 0, 0);
  }

  function draw() {
    const distance = camera.zoom * radius / Math.sin(fovy / 2);
    const toViewer = [Math.cos(camera.pitch) * Math.cos(camera.yaw),
                      Math.cos(camera.pitch) * Math.sin(camera.yaw), Math.sin(camera.pitch)];
    const eye = toViewer.map(function (v) { return v * distance; });
    const right = unit(cross([0, 0, 1], toViewer)), up = cross(toViewer, right);
    const light = unit([0, 1, 2].map(function (k) {
      return 0.5 * toViewer[k] + 0.8 * up[k] - 0.5 * right[k];
    }));
    const near = Math.max(distance - 1.5 * radius, distance * 0.01), far = distance + 1.5 * radius;
    const matrix = multiply(perspective(fovy, canvas.width / canvas.height, near, far),
                            lookAt(eye, [0, 0, 1]));
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(1, 1, 1, 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.enable(gl.DEPTH_TEST);
    gl.useProgram(program);
    gl.uniformMatrix4fv(uniforms.uMatrix, false, new Float32Array(matrix));
    gl.uniform3fv(uniforms.uLight, new Float32Array(light));
    // A share of headlight, so that whatever faces the viewer is never dark.
    gl.uniform3fv(uniforms.uView, new Float32Array(toViewer));
    gl.uniform1f(uniforms.uPlain, meshBuffers.plain ? 1 : 0);
    gl.uniform1f(uniforms.uLines, 0);
    gl.enable(gl.POLYGON_OFFSET_FILL);
    gl.polygonOffset(1, 1);
    attribute('aPosition', meshBuffers.position);
    attribute('aNormal', meshBuffers.normal);
    attribute('aColour', meshBuffers.colour);
    gl.drawArrays(gl.TRIANGLES, 0, meshBuffers.count);
    gl.disable(gl.POLYGON_OFFSET_FILL);
    if (document.getElementById('edges').checked && meshBuffers.lineCount > 0) {
      // Translucent edges, so that dense meshes keep their colours.
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
      gl.uniform1f(uniforms.uLines, 1);
      gl.disableVertexAttribArray(attributes.aNormal);
      gl.disableVertexAttribArray(attributes.aColour);
      gl.vertexAttrib3f(attributes.aNormal, 0, 0, 1);
      gl.vertexAttrib3f(attributes.aColour, 0, 0, 0);
      attribute('aPosition', meshBuffers.lines);
      gl.drawArrays(gl.LINES, 0, meshBuffers.lineCount);
      gl.disable(gl.BLEND);
    }
  }

  let pending = false;
  function redraw() {
    if (pending) return;
    pending = true;
    window.requestAnimationFrame(function () { pending = false; draw(); });
  }

  function listen() {
    let dragging = null;
    canvas.addEventListener('pointerdown', function (e) {
      dragging = { x: e.clientX, y: e.clientY };
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener('pointermove', function (e) {
      if (dragging === null) return;
      camera.yaw -= 0.01 * (e.clientX - dragging.x);
      camera.pitch = Math.max(-1.55, Math.min(1.55, camera.pitch + 0.01 * (e.clientY - dragging.y)));
      dragging = { x: e.clientX, y: e.clientY };
      redraw();
    });
    canvas.addEventListener('pointerup', function () { dragging = null; });
    canvas.addEventListener('wheel', function (e) {
      e.preventDefault();
      camera.zoom = Math.max(0.05, Math.min(20, camera.zoom * Math.exp(0.001 * e.deltaY)));
      redraw();
    }, { passive: false });
    canvas.addEventListener('dblclick', function () { resetCamera(); redraw(); });
    document.getElementById('reset').addEventListener('click', function () {
      resetCamera(); redraw();
    });
    document.getElementById('edges').addEventListener('change', redraw);
    document.querySelectorAll('input[name="when"]').forEach(function (input) {
      input.addEventListener('change', function () {
        state.when = input.value; buildScene(); drawLegend(); redraw();
      });
    });
    fieldSelect.addEventListener('change', function () {
      state.field = fieldSelect.value === 'plain' ? 'plain' : Number(fieldSelect.value);
      buildScene(); drawLegend(); redraw();
    });
  }

  // The address may pick the start: #when=before&field=plain&edges=1&yaw=30&pitch=20&zoom=0.8
  // (angles in degrees), so that a link or a screenshot shows a chosen view.
  function readAddress() {
    const options = {};
    window.location.hash.slice(1).split('&').forEach(function (pair) {
      const parts = pair.split('=');
      if (parts.length === 2) options[parts[0]] = decodeURIComponent(parts[1]);
    });
    if (options.when === 'before' || options.when === 'after') {
      state.when = options.when;
      document.querySelector('input[value="' + state.when + '"]').checked = true;
    }
    const index = Number(options.field);
    if (options.field === 'plain') state.field = 'plain';
    else if (Number.isInteger(index) && index >= 0 && index < data.fields.length) state.field = index;
    fieldSelect.value = String(state.field);
    if (options.edges === '0' || options.edges === '1')
      document.getElementById('edges').checked = options.edges === '1';
    const degrees = Math.PI / 180;
    if (isFinite(parseFloat(options.yaw))) camera.yaw = parseFloat(options.yaw) * degrees;
    if (isFinite(parseFloat(options.pitch)))
      camera.pitch = Math.max(-1.55, Math.min(1.55, parseFloat(options.pitch) * degrees));
    if (parseFloat(options.zoom) > 0) camera.zoom = Math.min(20, parseFloat(options.zoom));
  }

  resetCamera();
  readAddress();
  drawCurve();
  drawLegend();
  if (!gl) {
    statusLine.textContent = 'error: WebGL is not available in this browser';
    return;
  }
  createProgram();
  buildScene();
  listen();
  draw();
  statusLine.textContent = 'rendered';
})();
</script>
</body>
</html>
)GEOMFE_PAGE";

} // namespace geomfe
