[[FX]]
// Morphological anti-aliasing, last pass: each pixel takes the shares of
// its four neighbours' colours that the weights give across its edges.
sampler2D sceneBuf = sampler_state { Filter = None; Address = Clamp; };
sampler2D blendBuf = sampler_state { Filter = None; Address = Clamp; };

[[VS]]
#version 120
attribute vec3 vertPos;
varying vec2 uv;

void main() {
  uv = vertPos.xy;
  gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0);
}

[[FS]]
#version 120
uniform sampler2D sceneBuf;
uniform sampler2D blendBuf;
uniform vec4 frameBufSize;  // width, height and their inverses
varying vec2 uv;

void main() {
  vec2 texel = frameBufSize.zw;
  vec4 own = texture2D(blendBuf, uv);
  // Below, left, above (its lower edge), right (its left edge).
  vec4 shares = vec4(own.r, own.b, texture2D(blendBuf, uv + vec2(0.0, texel.y)).g,
                     texture2D(blendBuf, uv + vec2(texel.x, 0.0)).a);
  float total = dot(shares, vec4(1.0));
  vec4 colour = texture2D(sceneBuf, uv);
  if (total <= 0.0) {
    gl_FragColor = colour;
    return;
  }
  shares /= max(total, 1.0);
  gl_FragColor = colour * (1.0 - dot(shares, vec4(1.0))) +
                 texture2D(sceneBuf, uv - vec2(0.0, texel.y)) * shares.x +
                 texture2D(sceneBuf, uv - vec2(texel.x, 0.0)) * shares.y +
                 texture2D(sceneBuf, uv + vec2(0.0, texel.y)) * shares.z +
                 texture2D(sceneBuf, uv + vec2(texel.x, 0.0)) * shares.w;
}
