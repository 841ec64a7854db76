-- A module of the mod, loaded with require("scale").
local scale = {}

function scale.by_setting(height)
    return height * vesk.setting("factor")
end

return scale
