/*
 * Draws triangles on the CPU as a reference picture and compares frames with it. Rasterise clips
 * each triangle at the near plane, projects the pieces, fills the pixel centres they cover and
 * lights each one, casting shadow rays through the same triangle list. While filling, it records
 * the visible face and the state of the lights per pixel; a second pass turns these records into
 * the edge mask. Both public comparisons go through compare, which leaves out the masked pixels.
 */
#include "kiln3d/tests/soft_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kiln3D::testing {

namespace {

struct Projected {
  float x, y, z;  // window x and y, depth 0 to 1
  // 1/w runs linearly across the screen and world positions do not, so Rasterise interpolates with
  // it.
  float invW;
  Vec3f world;
};

// A corner before the divide by w. The world position travels along so that a corner made by
// clipping has one too.
struct ClipVertex {
  Vec4f c;
  Vec3f world;
};

ClipVertex lerp(const ClipVertex& a, const ClipVertex& b, float t) {
  return {{a.c.x + (b.c.x - a.c.x) * t, a.c.y + (b.c.y - a.c.y) * t, a.c.z + (b.c.z - a.c.z) * t,
           a.c.w + (b.c.w - a.c.w) * t},
          a.world + (b.world - a.world) * t};
}

// The part of the polygon in front of the near plane (z >= -w).
std::vector<ClipVertex> clipNear(const std::vector<ClipVertex>& in) {
  std::vector<ClipVertex> out;
  for (size_t i = 0; i < in.size(); ++i) {
    const ClipVertex& a = in[i];
    const ClipVertex& b = in[(i + 1) % in.size()];
    const float da = a.c.z + a.c.w, db = b.c.z + b.c.w;
    // A corner in front is kept, and an edge with its ends on different sides adds its crossing,
    // so a triangle leaves zero, three or four corners in their old order.
    if (da >= 0) out.push_back(a);
    // The signs differ, so the divisor is not zero. With da = 3 and db = -1 the cut lies at t =
    // 0.75.
    if ((da >= 0) != (db >= 0)) out.push_back(lerp(a, b, da / (da - db)));
  }
  return out;
}

Projected project(const ClipVertex& v, int width, int height) {
  // A clip x of 1 with w = 2 is 0.5 after the divide and lands at 0.75 of the width; y and depth
  // map from -1..1 the same way.
  const float invW = 1.0f / v.c.w;
  return {(v.c.x * invW * 0.5f + 0.5f) * static_cast<float>(width),
          (v.c.y * invW * 0.5f + 0.5f) * static_cast<float>(height), v.c.z * invW * 0.5f + 0.5f,
          invW, v.world};
}

// Twice the signed area of a, b, p, positive where p lies to the left of a to b. For (0,0), (4,0),
// (0,3) it is 4 * 3 = 12.
float edge(float ax, float ay, float bx, float by, float px, float py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Moeller-Trumbore; t along origin + t * direction.
bool hits(const RasterTriangle& tri, const Vec3f& origin, const Vec3f& direction, float maxT) {
  const Vec3f e1 = tri.p[1] - tri.p[0];
  const Vec3f e2 = tri.p[2] - tri.p[0];
  const Vec3f h = direction.cross(e2);
  const float a = e1.dot(h);
  // Near zero the ray runs parallel to the triangle. Both signs go on, so a triangle blocks light
  // from either side although the picture culls back faces.
  if (std::fabs(a) < 1e-9f) return false;
  const float f = 1.0f / a;
  const Vec3f s = origin - tri.p[0];
  const float u = f * s.dot(h);
  if (u < 0.0f || u > 1.0f) return false;
  const Vec3f q = s.cross(e1);
  const float v = f * direction.dot(q);
  if (v < 0.0f || u + v > 1.0f) return false;
  const float t = f * e2.dot(q);
  // Callers pass a unit direction, so t is a distance: the lower bound passes over the surface the
  // ray starts on, the upper one whatever lies beyond the light.
  return t > 1e-4f && t < maxT;
}

uint8_t toByte(float value) {
  // Clamping first keeps the cast in range. A half goes to the even neighbour in the default
  // rounding mode: 0.5 is 127.5 and becomes 128.
  return static_cast<uint8_t>(std::nearbyint(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

RasterFrame Rasterise(const std::vector<RasterTriangle>& triangles, const Matrix4f& viewProj,
                      int width, int height, const Vec3f& ambient,
                      const std::vector<RasterLight>& lights, const Vec3f& clearColour) {
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<float> depth(pixels, std::numeric_limits<float>::infinity());
  // -1 marks the background and equals no face number, so outlines against it count as edges.
  std::vector<int32_t> surface(pixels, -1);
  std::vector<int32_t> shade(pixels, 0);
  RasterFrame frame;
  frame.image.width = width;
  frame.image.height = height;
  frame.image.rgba.assign(pixels * 4, 255);
  for (size_t i = 0; i < pixels; ++i) {
    frame.image.rgba[i * 4] = toByte(clearColour.x);
    frame.image.rgba[i * 4 + 1] = toByte(clearColour.y);
    frame.image.rgba[i * 4 + 2] = toByte(clearColour.z);
  }
  for (size_t t = 0; t < triangles.size(); ++t) {
    const RasterTriangle& tri = triangles[t];
    std::vector<ClipVertex> polygon;
    for (int k = 0; k < 3; ++k)
      polygon.push_back({viewProj * Vec4f{tri.p[k].x, tri.p[k].y, tri.p[k].z, 1.0f}, tri.p[k]});
    polygon = clipNear(polygon);
    // The clipped polygon is convex, so a fan from corner 0 covers it. Writing f + 1 < size() also
    // ends the loop at once for an empty polygon, where size() - 1 would wrap.
    for (size_t f = 1; f + 1 < polygon.size(); ++f) {
      Projected v[3] = {project(polygon[0], width, height), project(polygon[f], width, height),
                        project(polygon[f + 1], width, height)};
      // The check below drops zero as well as negative areas, and the weights are divided by this
      // value.
      const float area = edge(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y);
      // Counter-clockwise on screen is the front; back faces are culled.
      if (area <= 0.0f) continue;
      // Taken from the unclipped world triangle, so every piece of the fan gets the same normal.
      const Vec3f normal = (tri.p[1] - tri.p[0]).cross(tri.p[2] - tri.p[0]).normalized();
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({v[0].x, v[1].x, v[2].x}))));
      const int x1 =
          std::min(width - 1, static_cast<int>(std::ceil(std::max({v[0].x, v[1].x, v[2].x}))));
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({v[0].y, v[1].y, v[2].y}))));
      const int y1 =
          std::min(height - 1, static_cast<int>(std::ceil(std::max({v[0].y, v[1].y, v[2].y}))));
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
          // Each weight belongs to the corner opposite its edge. The third comes by subtraction,
          // so they add up to 1.
          const float w0 = edge(v[1].x, v[1].y, v[2].x, v[2].y, px, py) / area;
          const float w1 = edge(v[2].x, v[2].y, v[0].x, v[0].y, px, py) / area;
          const float w2 = 1.0f - w0 - w1;
          if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
          const float z = w0 * v[0].z + w1 * v[1].z + w2 * v[2].z;
          const size_t i = static_cast<size_t>(y) * width + x;
          // clipNear leaves the far side alone; z > 1 cuts it here per pixel. Equal depth passes,
          // so the later of two coplanar triangles wins.
          if (z < 0.0f || z > 1.0f || z > depth[i]) continue;
          depth[i] = z;
          // Perspective-correct world position for lighting and shadows.
          const float iw = w0 * v[0].invW + w1 * v[1].invW + w2 * v[2].invW;
          // Halfway on screen between corners with w = 1 and w = 3 the terms are 0.5 and 1/6,
          // which gives three quarters of the nearer corner and one quarter of the farther.
          const Vec3f world = (v[0].world * (w0 * v[0].invW) + v[1].world * (w1 * v[1].invW) +
                               v[2].world * (w2 * v[2].invW)) *
                              (1.0f / iw);
          Vec3f colour(tri.albedo.x * ambient.x, tri.albedo.y * ambient.y,
                       tri.albedo.z * ambient.z);
          // Light l sets bit l here and bit 16 + l in reached, so both fit one int32_t without
          // overlap for up to 16 lights.
          int32_t blocked = 0;
          int32_t reached = 0;
          for (size_t l = 0; l < lights.size(); ++l) {
            const RasterLight& light = lights[l];
            Vec3f toLight;
            float reach = 1e9f;
            if (light.kind == RasterLight::Directional) {
              toLight = -light.direction.normalized();
            } else {
              const Vec3f d = light.position - world;
              reach = d.length();
              if (reach >= light.radius) continue;
              toLight = d * (1.0f / reach);
              // The direction is used as it stands, unlike a directional light's, so a spot has to
              // come with a unit vector.
              if (light.kind == RasterLight::Spot &&
                  (-toLight).dot(light.direction) <= light.cosHalfFov)
                continue;
            }
            // Where a light's reach ends the picture changes as at a shadow.
            reached |= 1 << (16 + l);
            const float lambert = std::max(normal.dot(toLight), 0.0f);
            // A face turned away from the light is dark anyway: no ray is cast and the light does
            // not count as blocked.
            if (lambert <= 0.0f) continue;
            if (light.shadows) {
              // Lifted off the face along its normal, so that the ray does not strike the face
              // itself.
              const Vec3f origin = world + normal * 1e-3f;
              bool inShadow = false;
              for (const RasterTriangle& other : triangles)
                if (other.castsShadow && hits(other, origin, toLight, reach)) {
                  inShadow = true;
                  break;
                }
              if (inShadow) {
                blocked |= 1 << l;
                continue;
              }
            }
            colour = colour + Vec3f(tri.albedo.x * light.colour.x, tri.albedo.y * light.colour.y,
                                    tri.albedo.z * light.colour.z) *
                                  lambert;
          }
          // This needs the triangles of each quad next to each other, starting at an even index;
          // otherwise a diagonal would count as an edge.
          surface[i] = static_cast<int32_t>(t / 2);  // the two triangles of a quad are one face
          shade[i] = blocked | reached;
          frame.image.rgba[i * 4] = toByte(colour.x);
          frame.image.rgba[i * 4 + 1] = toByte(colour.y);
          frame.image.rgba[i * 4 + 2] = toByte(colour.z);
        }
      }
    }
  }
  // The mask needs the finished records, since a later triangle may still replace a neighbour's
  // face while the loop above runs.
  frame.edge.assign(pixels, 0);
  frame.shadowed.assign(pixels, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      // Only the low half counts: being within a light's reach is no shadow.
      frame.shadowed[i] = (shade[i] & 0xFFFF) != 0;
      // Surfaces change within a pixel of an edge; a shadow map's texels
      // blur a shadow's border by a few.
      for (int dy = -3; dy <= 3 && !frame.edge[i]; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const size_t j = static_cast<size_t>(ny) * width + nx;
          const bool near = std::abs(dx) <= 1 && std::abs(dy) <= 1;
          // Two pixels away a different face does not mark this pixel, but a different light state
          // does.
          if ((near && surface[j] != surface[i]) || shade[j] != shade[i]) {
            frame.edge[i] = 1;
            break;
          }
        }
      }
    }
  }
  return frame;
}

namespace {

::testing::AssertionResult compare(const Image& actual, const Image& wanted,
                                   const std::vector<uint8_t>& edge, int tolerance,
                                   const std::string& name) {
  WriteImagePng(actual, TestOutputPath(name, ""));
  if (actual.width != wanted.width || actual.height != wanted.height)
    return ::testing::AssertionFailure() << "frame is " << actual.width << "x" << actual.height;
  int mismatches = 0;
  std::string first;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const size_t i = static_cast<size_t>(y) * actual.width + x;
      // The mask is indexed like the images, so it has to come from a frame of the same size.
      if (edge[i]) continue;
      const Rgba8 a = actual.at(x, y), b = wanted.at(x, y);
      // Alpha is not compared, and the break below counts a pixel once however many channels are
      // off.
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) <= tolerance) continue;
        if (mismatches++ == 0)
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                  std::to_string(a[0]) + " " + std::to_string(a[1]) + " " + std::to_string(a[2]) +
                  ", expected " + std::to_string(b[0]) + " " + std::to_string(b[1]) + " " +
                  std::to_string(b[2]);
        break;
      }
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  // The wanted picture is written only here, while the message is put together.
  return ::testing::AssertionFailure()
         << mismatches << " pixels off by more than " << tolerance << ", first " << first
         << "; frames: " << TestOutputPath(name, "").string() << ", "
         << WriteImagePng(wanted, TestOutputPath(name, "_expected"));
}

}  // namespace

::testing::AssertionResult MatchesOffEdges(const Image& actual, const RasterFrame& expected,
                                           int tolerance, const std::string& name) {
  return compare(actual, expected.image, expected.edge, tolerance, name);
}

::testing::AssertionResult SameOffEdges(const Image& a, const Image& b, const RasterFrame& edges,
                                        int tolerance, const std::string& name) {
  return compare(a, b, edges.edge, tolerance, name);
}

}  // namespace Kiln3D::testing
