#pragma once

namespace veldrin::game_engine {
class GameEngine;
}

namespace veldrin::client {

class RenderHost;

// The client's steps on the game engine, each skipped without one.

void InitializeGameEngine(game_engine::GameEngine* engine);
// The game's scene: the engine initialised once more forgets its scenes,
// and the server's debug drawing gets its node under the new "default".
void InitializeGameScene(game_engine::GameEngine* engine, RenderHost& renderHost);
// The teardown's: after the client's Lua has let its render nodes go.
void ShutdownGameEngine(game_engine::GameEngine* engine);
// The renderer's device, for the analytics session. A failure is logged
// and start-up goes on.
void SetSysInfo(game_engine::GameEngine* engine);

}  // namespace veldrin::client
