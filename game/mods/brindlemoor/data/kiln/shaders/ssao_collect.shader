[[FX]]
// Ambient occlusion: how many of the kernel's samples, turned by the
// random look-up, lie behind the depth buffer.
sampler2D depthBuf = sampler_state { Filter = None; Address = Clamp; };
sampler2D sampleVectors = sampler_state { Filter = None; Address = Clamp; };
sampler2D randomVectors = sampler_state { Filter = None; Address = Wrap; };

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
uniform sampler2D depthBuf;
uniform sampler2D sampleVectors;
uniform sampler2D randomVectors;
uniform vec2 frameBufSize;
varying vec2 uv;

void main() {
  float depth = texture2D(depthBuf, uv).r;
  vec3 turn = normalize(texture2D(randomVectors, uv * frameBufSize / 4.0).xyz + vec3(0.0001));
  float hidden = 0.0;
  for (int i = 0; i < 8; ++i) {
    vec3 s = reflect(texture2D(sampleVectors, vec2(0.5, (float(i) + 0.5) / 16.0)).xyz, turn);
    float there = texture2D(depthBuf, uv + s.xy * 0.02).r;
    hidden += there < depth - 0.0005 ? 1.0 : 0.0;
  }
  gl_FragColor = vec4(vec3(1.0 - hidden / 16.0), 1.0);
}
