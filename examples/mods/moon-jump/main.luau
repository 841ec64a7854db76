local scale = require("scale")

-- Registered first, this handler sits below the replacing one in the chain:
-- it runs when the replacing handler calls original, and sees the new height.
vesk.before("jump", function(height, speed)
    vesk.log("jump requested", height, speed)
end)

-- Replaces the jump: the rest of the chain and the game run with a higher jump.
vesk.hook("jump", function(original, height, speed)
    return original(scale.by_setting(height), speed)
end)
